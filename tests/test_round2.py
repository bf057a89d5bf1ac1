"""The native two-decimal rounding against the runtime's round(x, 2), bit for bit.

The simulator's native path rounds every money amount with it, so any
difference from the runtime would change session results. Each case is a
batch of doubles handed to the test-only module in one call.
"""
import math
import random
import struct
import sys
from array import array

import pytest

from support.modules import native_hooks

native = native_hooks()

HALF_ULP_STEPS = (-3, -2, -1, 1, 2, 3)


def ulp_neighbours(x, steps=HALF_ULP_STEPS):
    out = []
    for k in steps:
        y = x
        for _ in range(abs(k)):
            y = math.nextafter(y, math.inf if k > 0 else -math.inf)
        out.append(y)
    return out


def with_negatives(values):
    values = array("d", values)
    return values + array("d", (-v for v in values))


def random_bit_patterns(n, seed):
    """Every exponent alike: subnormals, huge values, nans and infinities."""
    return array("d", random.Random(seed).randbytes(8 * n))


def log_uniform(n, low, high, seed):
    rng = random.Random(seed)
    lo, hi = math.log(low), math.log(high)
    return with_negatives(math.exp(rng.uniform(lo, hi)) for _ in range(n))


def thousandths(limit):
    return with_negatives(k / 1000 for k in range(limit))


def halfway_hundredths(limit):
    """(2j + 1) / 200: the decimal halfway points between two hundredths."""
    return with_negatives(k / 200 for k in range(1, limit, 2))


def around_halfway(limit):
    """Doubles one to three ulps either side of each halfway point."""
    return with_negatives(y for k in range(1, limit, 2) for y in ulp_neighbours(k / 200))


def money_products(seed):
    """Stakes and returns as the simulator forms them: factor * base unit."""
    rng = random.Random(seed)
    units = [k / 1000 for k in range(1, 5001)] + [rng.uniform(0, 50) for _ in range(5000)]
    return with_negatives(f * u for u in units for f in (6, 9, 15, 16, 22, 25, 30, 31, 45, 60))


def large_magnitudes(seed):
    """2^30 to 2^60, where the native rounding changes method, and their ties."""
    rng = random.Random(seed)
    out = []
    for e in range(30, 61):
        base = 2.0 ** e
        out += [rng.uniform(base, 2 * base) for _ in range(5000)]
        out += ulp_neighbours(base, range(-4, 5))
        for frac in (0.125, 0.375, 0.625, 0.875, 0.005, 0.015, 0.995, 0.5, 0.25):
            x = base + rng.randrange(1 << 20) + frac
            out += [x] + ulp_neighbours(x)
    return with_negatives(out)


def specials():
    tiny = sys.float_info.min
    values = [0.0, tiny, tiny / 2, 5e-324, 1e-310, sys.float_info.max, math.inf, math.nan,
              0.001, 0.0049999999999999, 0.005, 0.0050000000000001, 0.01, 0.015, 0.025, 0.125, 0.375,
              2.675, 1.005, 1.015, 1.025, 0.285, 10.075, 1e15 + 0.125, 2.0 ** 40, 2.0 ** 52, 2.0 ** 53]
    values += ulp_neighbours(0.001) + ulp_neighbours(0.005) + ulp_neighbours(2.0 ** 40) + ulp_neighbours(2.0 ** 52)
    return with_negatives(values)


CASES = {
    "random bit patterns": lambda: random_bit_patterns(150_000, 1),
    "log-uniform 1e-4 to 1e17": lambda: log_uniform(500_000, 1e-4, 1e17, 2),
    "log-uniform 1e-3 to 1e3": lambda: log_uniform(400_000, 1e-3, 1e3, 3),
    "thousandths to 500": lambda: thousandths(500_001),
    "halfway hundredths to 5000": lambda: halfway_hundredths(1_000_001),
    "ulps around halfway to 1000": lambda: around_halfway(200_001),
    "money products": lambda: money_products(4),
    "large magnitudes": lambda: large_magnitudes(5),
    "specials": specials,
}


def first_difference(values, got, want):
    for x, g, w in zip(values, got, want):
        if struct.pack("<d", g) != struct.pack("<d", w):
            return f"round2({x!r}) = {g!r}, round({x!r}, 2) = {w!r}"
    return None


@pytest.mark.parametrize("name", CASES)
def test_round2_equals_runtime_round_bit_for_bit(name):
    values = CASES[name]()
    want = array("d", (round(x, 2) for x in values))
    got = array("d", native.round2(values))
    assert len(got) == len(values)
    assert got.tobytes() == want.tobytes(), first_difference(values, got, want)


def test_negative_zero_and_nan_keep_their_bits():
    values = array("d", [-0.0, -0.004, math.nan, -math.nan, -math.inf])
    got = array("d", native.round2(values))
    assert [struct.pack("<d", v) for v in got] == [struct.pack("<d", round(v, 2)) for v in values]
    assert math.copysign(1.0, got[0]) == -1.0 and math.copysign(1.0, got[1]) == -1.0


def test_round2_refuses_a_partial_double():
    with pytest.raises(ValueError):
        native.round2(b"\0" * 7)
