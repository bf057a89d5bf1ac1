"""Final balances as a player reads them (one per cent), and a night of play:
the exact distribution of the total profit over several independent sessions,
each started from the same bankroll.

Every final balance of a session is an amount of cents, but the loop adds two
rounded amounts without rounding the sum again, so the solver's doubles carry
the noise of that addition (53.8 and 53.800000000000004 are the same money).
Here they are gathered on the cent they stand for. The total of a night is the
N-fold convolution of one session's profit, taken on the integer grid of the
profits' common step in cents: every probability there is a sum of products of
probabilities, none negative, so no digits are lost to cancellation (a Fourier
transform would leave the small tails to its rounding noise).
"""
import fractions
import math

# numpy is imported where a night is summed, so that the per-cent listing
# (by_cent, every report) needs nothing beyond the standard library.

# Mass below this, at either end of a partial total, is dropped (and counted in the bound): the
# total's width then grows with the square root of the sessions, not with their number.
TAIL = 1e-18
# Probabilities below this are dropped too (and counted): their products would be subnormal
# numbers, which the processor multiplies a hundred times slower.
TINY = 1e-150
# Work of one convolution (products of its two lengths) past which a night is refused.
MAX_WORK = 4e9
EPSILON = 2.0 ** -53


class TooWide(ValueError):
    """The night's distribution would take too long to compute exactly."""


def cents(amount):
    """The whole cents nearest to an amount of money, from its exact value (a float's product by 100
    would be rounded first, and past 2^53 cents no longer holds a whole number)."""
    return round(fractions.Fraction(amount) * 100)


def in_cents(distribution):
    """{cents: probability} of (balance, probability) pairs, the probabilities of one cent summed."""
    gathered = {}
    for balance, p in distribution:
        gathered.setdefault(cents(balance), []).append(p)
    return {c: math.fsum(ps) for c, ps in sorted(gathered.items())}


def by_cent(distribution):
    """The distribution with one entry per balance to the cent, sorted, those of probability 0 left out."""
    return [(c / 100, p) for c, p in in_cents(distribution).items() if p > 0]


def _trim(values, low):
    """Drops the ends of `values` that hold less than TAIL each, and the values below TINY;
    (values, new low index, mass dropped)."""
    import numpy
    tiny = values < TINY
    lost = float(values[tiny].sum())
    values[tiny] = 0.0
    cumulative = numpy.cumsum(values)
    first = int(numpy.searchsorted(cumulative, TAIL, side="right"))
    tail = numpy.cumsum(values[::-1])
    last = len(values) - int(numpy.searchsorted(tail, TAIL, side="right"))
    if first >= last:
        return values, low, lost
    dropped = float(cumulative[first - 1] if first else 0.0) + float(tail[len(values) - last - 1]
                                                                      if last < len(values) else 0.0)
    return values[first:last], low + first, dropped + lost


def _convolve(a, b):
    """The convolution of two distributions, as the sum of shifted copies of the longer one, one for
    each entry of the shorter that is not 0: elementwise, on one thread, so the same bits every run
    (a dot product handed to a threaded library may add in another order)."""
    import numpy
    if len(a) < len(b):
        a, b = b, a
    entries = numpy.flatnonzero(b)
    if len(entries) * len(a) > MAX_WORK:
        raise TooWide("the total over that many sessions spreads over too many amounts to be summed exactly "
                      "in reasonable time; give fewer --sessions")
    out = numpy.zeros(len(a) + len(b) - 1)
    scaled = numpy.empty_like(a)
    for k in entries:
        numpy.multiply(a, b[k], out=scaled)
        out[k:k + len(a)] += scaled
    return out


def total_of(result, balance, sessions):
    """The exact distribution of the total profit of `sessions` sessions of `result` from
    `balance`: (step in cents, lowest total in steps, probabilities per step, bound on each
    probability's error)."""
    import numpy
    start = cents(round(balance, 2))
    profits = {c - start: p for c, p in in_cents(result["distribution"]).items() if p > 0}
    step = math.gcd(*profits) or 1
    low = min(profits) // step
    one = numpy.zeros(max(profits) // step - low + 1)
    for c, p in profits.items():
        one[c // step - low] = p
    # The solver's bound holds for each probability; over a session that is at most one per entry,
    # and the convolution adds each session's error once.
    bound = sessions * len(profits) * result["error_bound"]
    total, total_low, power, power_low, n, dropped, rounding = None, 0, one, low, sessions, 0.0, 0.0
    while n:
        if n & 1:
            if total is None:
                total, total_low = power, power_low
            else:
                total, total_low = _convolve(total, power), total_low + power_low
                rounding += min(len(total), len(power)) * EPSILON
                total, total_low, cut = _trim(total, total_low)
                dropped += cut
        n >>= 1
        if n:
            power, power_low = _convolve(power, power), 2 * power_low
            rounding += len(power) * EPSILON
            power, power_low, cut = _trim(power, power_low)
            dropped += cut
    return step, total_low, total, bound + dropped + rounding


def _quantile(cumulative, q):
    import numpy
    return int(numpy.searchsorted(cumulative, q * (1 - 1e-12), side="left"))


def night(result, balance, sessions, total_loss):
    """What `sessions` sessions of `result`, each from `balance`, add up to."""
    import numpy
    step, low, probabilities, bound = total_of(result, balance, sessions)
    totals = (numpy.arange(len(probabilities)) + low) * step       # cents
    cumulative = numpy.cumsum(probabilities)
    # "Loses more than" the sum as given: a total below minus that sum, compared exactly (a total is
    # whole cents, the sum may have more decimals).
    limit = math.ceil(-fractions.Fraction(getattr(total_loss, "exact", total_loss)) * 100)
    points = {q: int(totals[min(_quantile(cumulative, q / 100), len(totals) - 1)]) / 100 for q in (5, 50, 95)}
    return {
        "sessions": sessions,
        "bankroll": balance,
        "chance_ahead": math.fsum(probabilities[totals > 0]),
        "chance_even": math.fsum(probabilities[totals == 0]),
        "chance_behind": math.fsum(probabilities[totals < 0]),
        "expected_total": sessions * result["expected_profit"],
        "percentiles": points,
        "total_loss": total_loss,
        "chance_losing_more": math.fsum(probabilities[totals < limit]),
        "error_bound": bound,
        "distribution": [(int(t) / 100, float(p)) for t, p in zip(totals, probabilities) if p > 0],
    }
