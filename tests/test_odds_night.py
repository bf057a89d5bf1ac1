"""A night of play: the exact total of several sessions against a brute-force
sum over every combination of their final balances, and against the built
plug-in's own sessions on the stand-in wheel; the balances gathered per cent."""
import itertools
import math
import random

import pytest

pytestmark = pytest.mark.needs("numpy")  # a night is summed with numpy

import Velmorin
from support.sim_support import install
import velmorin_odds
from velmorin_odds import _velmorin_odds, night

MONEY = dict(balance=100.0, goal=20.0, max_loss=50.0)


def brute_total(result, balance, sessions):
    """{total profit in cents: probability} summed over every combination of the sessions' balances."""
    start = round(round(balance, 2) * 100)
    one = [(round(b * 100) - start, p) for b, p in result["distribution"]]
    totals = {}
    for combination in itertools.product(one, repeat=sessions):
        totals.setdefault(sum(c for c, _ in combination), []).append(math.prod(p for _, p in combination))
    return {c: math.fsum(ps) for c, ps in totals.items()}


def quantile(totals, q):
    running = 0.0
    for c in sorted(totals):
        running += totals[c]
        if running >= q * (1 - 1e-12):
            return c / 100


@pytest.mark.parametrize("rules, base_unit, sessions", [
    ("simulator", 2.0, 3),      # profits on a grid of whole money
    ("live", 5.0, 4),           # a few balances only
    ("simulator", 0.7, 2),      # odd cents
    ("live", 2.0, 1),
])
def test_the_night_is_the_brute_force_sum_of_its_sessions(rules, base_unit, sessions):
    result = velmorin_odds.solve(rules=rules, base_unit=base_unit, **MONEY)
    if rules == "live" and base_unit == 5.0:
        result = velmorin_odds.solve(rules=rules, base_unit=base_unit, balance=100.0, goal=20.0, max_loss=80.0)
    brute = brute_total(result, 100.0, sessions)
    got = night.night(result, 100.0, sessions, 30.0)
    shown = {round(t * 100) for t, _ in got["distribution"]}
    # Only the far tails may be left out, and only within the bound.
    missing = [p for c, p in brute.items() if c not in shown]
    assert shown <= set(brute) and math.fsum(missing) <= got["error_bound"]
    for total, p in got["distribution"]:
        assert p == pytest.approx(brute[round(total * 100)], rel=1e-12, abs=1e-300)
    assert got["chance_ahead"] == pytest.approx(math.fsum(p for c, p in brute.items() if c > 0), abs=1e-14)
    assert got["chance_losing_more"] == pytest.approx(math.fsum(p for c, p in brute.items() if c < -3000),
                                                      abs=1e-14)
    # The mass the solver dropped is missing from every night, within the night's bound.
    assert got["chance_ahead"] + got["chance_even"] + got["chance_behind"] == pytest.approx(1, abs=got["error_bound"])
    assert got["percentiles"] == {q: quantile(brute, q / 100) for q in (5, 50, 95)}
    mean = math.fsum(c * p for c, p in brute.items()) / 100
    assert got["expected_total"] == pytest.approx(mean, abs=1e-9 * sessions * 100)
    assert 0 < got["error_bound"] < 1e-6


def test_balances_are_gathered_on_their_cent():
    # The loop adds two rounded amounts and rounds no more: the same money as two doubles.
    pairs = [(53.8, 0.25), (53.800000000000004, 0.0), (53.79999999999999, 0.125), (120.0, 0.625), (7.01, 0.0)]
    assert night.by_cent(pairs) == [(53.8, 0.375), (120.0, 0.625)]
    result = velmorin_odds.solve(rules="live", base_unit=0.2, **MONEY)
    shown = night.by_cent(result["distribution"])
    assert len(shown) < len(result["distribution"])
    # Each cent's sum is rounded once: the totals agree within half a unit in the last place a cent.
    assert math.fsum(p for _, p in shown) == pytest.approx(math.fsum(p for _, p in result["distribution"]),
                                                           rel=0, abs=len(shown) * 2 ** -53)
    assert len({round(b * 100) for b, _ in shown}) == len(shown)


def test_a_night_that_never_plays_stays_at_zero():
    result = velmorin_odds.solve(rules="live", base_unit=5.0, **MONEY)     # first stake 75: never plays
    got = night.night(result, 100.0, 10, 100.0)
    assert got["distribution"] == [(0.0, 1.0)] and got["chance_even"] == 1.0
    assert got["percentiles"] == {5: 0.0, 50: 0.0, 95: 0.0} and got["chance_ahead"] == 0.0


def test_a_night_too_wide_to_sum_is_refused_not_approximated(monkeypatch):
    result = velmorin_odds.solve(rules="simulator", base_unit=2.0, **MONEY)
    monkeypatch.setattr(night, "MAX_WORK", 1000)
    with pytest.raises(night.TooWide):
        night.night(result, 100.0, 50, 100.0)


class Recorder:
    """The stand-in wheel's draws, kept per session."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.numbers = []

    def spin_wheel(self):
        self.numbers.append(self.rng.randrange(37))
        return self.numbers[-1]


def test_the_night_agrees_with_the_built_plug_ins_sessions(monkeypatch):
    """Nights of the built Velmorin_Simulator on a seeded wheel: each session's final balance is
    the solver's state after the numbers that session drew, and the session must have drawn
    exactly the numbers up to its end and agree on its outcome."""
    base_unit, sessions, nights = 2.0, 10, 3000
    wheel = install(monkeypatch, Recorder(20261226))
    totals = []
    for _ in range(nights):
        total = 0
        for _ in range(sessions):
            wheel.numbers = []
            outcome = Velmorin.Velmorin_Simulator(base_unit, MONEY["balance"], MONEY["goal"], MONEY["max_loss"])
            trace = _velmorin_odds.trace(rules="simulator", base_unit=base_unit, numbers=wheel.numbers, **MONEY)
            assert trace["spins"] == len(wheel.numbers) and trace["outcome"] == outcome
            total += round(trace["states"][-1]["balance"] * 100) - 10000
        totals.append(total)
    exact = night.night(velmorin_odds.solve(rules="simulator", base_unit=base_unit, **MONEY), 100.0, sessions,
                        100.0)
    cdf, running = {}, 0.0
    for t, p in exact["distribution"]:
        running += p
        cdf[round(t * 100)] = running
    # Kolmogorov's distance of the sampled totals from the exact law, at 0.1 % significance.
    totals.sort()
    distance = max(abs(sum(1 for x in totals if x <= c) / nights - f) for c, f in cdf.items())
    assert distance < 1.95 / math.sqrt(nights)
    ahead = sum(1 for x in totals if x > 0) / nights
    p = exact["chance_ahead"]
    assert abs(ahead - p) < 4 * math.sqrt(p * (1 - p) / nights)
    variance = math.fsum((t - exact["expected_total"]) ** 2 * q for t, q in exact["distribution"])
    assert abs(sum(totals) / nights / 100 - exact["expected_total"]) < 4 * math.sqrt(variance / nights)


@pytest.mark.parametrize("amount, cents", [
    (53.800000000000004, 5380),                 # the noise of one addition
    (0.125, 12),                                # exactly half a cent: to the even cent
    (0.375, 38),
    (1e15 - 50, 10 ** 17 - 5000),               # past 2^53 cents: the product by 100 in floats is not whole
    (2.0 ** 53, 2 ** 53 * 100),
    (-49.99, -4999),
])
def test_a_balance_is_read_as_the_cent_its_exact_value_is_nearest(amount, cents):
    assert night.cents(amount) == cents
    assert night.in_cents([(amount, 0.25), (amount, 0.5)]) == {cents: 0.75}


def test_losing_more_than_the_sum_is_compared_with_the_sum_as_given():
    # Totals are whole cents; the sum may have more decimals. A total of exactly -100 loses more
    # than 99.996 and than 99.99, not more than 100.
    from velmorin_odds.args import non_negative
    r = velmorin_odds.solve(rules="live", base_unit=2.0, **MONEY)
    at = lambda loss: night.night(r, 100.0, 10, loss)["chance_losing_more"]
    distribution = dict(night.night(r, 100.0, 10, 100.0)["distribution"])
    exactly_100 = distribution[-100.0]
    assert exactly_100 > 0.001
    assert at(non_negative("99.996")) == pytest.approx(at(100.0) + exactly_100, rel=1e-12)
    assert at(non_negative("99.99")) == at(non_negative("99.996")) == at(non_negative("99.999999999999999999"))
    assert at(non_negative("100")) == at(100.0) == at(non_negative("100.000000000000000001"))
    below = math.fsum(p for t, p in distribution.items() if t < -100)
    assert at(100.0) == pytest.approx(below, rel=1e-12)
