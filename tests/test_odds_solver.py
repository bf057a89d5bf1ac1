"""The exact solver's sweeps and its error bound, observed on the shipped
solver: against brute force (odds_brute, exact rational probabilities), for
its bound on wheels and sessions that strain it, and for the same bits
whatever the number of threads.
"""
import pytest

import odds_brute
import velmorin_odds
from velmorin_odds import _velmorin_odds

SHORT = dict(base_unit=1, balance=40, goal=6, max_loss=20)
NAMES = {"simulator": ["yes", "no"], "live": ["Won", "Lost", "Tied", "Table Limit"]}


def break_even_wheel(stay):
    """A wheel on which 15 and 24 (a spin that pays back the stake, Agressive
    on red) come up with probability `stay`."""
    wheel = [(1 - stay) / 35] * 37
    wheel[15] = wheel[24] = stay / 2
    return wheel


@pytest.mark.parametrize("stay", [0.9, 0.999, 0.99999])
@pytest.mark.parametrize("rules,settings", [
    ("simulator", SHORT),
    ("live", dict(SHORT, max_loss=40, mode="Agressive", table_max=8)),
])
def test_a_wheel_that_mostly_pays_back_the_stake_is_solved_within_its_bound(rules, settings, stay):
    # The bound once grew as 1 / (1 - stay)^2 and refused such wheels
    # (beyond 1e-9 from 99.9 %), while the true error stayed near 1e-13.
    wheel = break_even_wheel(stay)
    outcomes, balances = odds_brute.enumerate_sessions(rules, settings, wheel=wheel)
    r = velmorin_odds.solve(rules=rules, **settings, wheel=wheel)
    assert r["error_bound"] <= 1e-12
    for name in NAMES[rules]:
        assert abs(r["outcomes"][name] - float(outcomes.get(name, 0))) <= r["error_bound"]
    if rules == "live":
        for b, p in r["distribution"]:
            assert abs(p - float(balances[b])) <= r["error_bound"]


def test_a_stretch_that_mostly_pays_back_changes_nothing_but_the_spins():
    # The spins other than 15 and 24 are as on a fair wheel, given one of
    # them comes: the odds are the fair wheel's, each within both bounds.
    settings = dict(base_unit=1, balance=100, goal=20, max_loss=50)
    fair = velmorin_odds.solve(rules="simulator", **settings)
    for stay in (0.995, 0.999):
        r = velmorin_odds.solve(rules="simulator", **settings, wheel=break_even_wheel(stay))
        assert abs(r["outcomes"]["yes"] - fair["outcomes"]["yes"]) <= r["error_bound"] + fair["error_bound"]


def test_a_wheel_that_mostly_pays_back_gives_the_same_bits_on_any_threads():
    settings = dict(base_unit=1, balance=100, goal=20, max_loss=50, wheel=break_even_wheel(0.999))
    one = _velmorin_odds.solve(rules="simulator", **settings, threads=1)
    assert one["stretches"] > 10
    for threads in (3, 8):
        assert _velmorin_odds.solve(rules="simulator", **settings, threads=threads) == one


def test_many_unlikely_stretches_add_nothing_to_the_bound():
    # Each of tens of thousands of highest balances is a stretch, most of
    # them hardly ever reached; the bound once added a few roundoffs per
    # stretch however unlikely (1e-9 at 600,000 stretches).
    r = velmorin_odds.solve(rules="live", base_unit=1, balance=100, goal=60_000, max_loss=15, table_max=8)
    assert r["stretches"] == 60_000
    assert r["error_bound"] <= 1e-11
    assert abs(sum(r["outcomes"].values()) - 1) <= 4 * r["error_bound"]
    assert abs(sum(p for _, p in r["distribution"]) - 1) <= 4 * r["error_bound"]
