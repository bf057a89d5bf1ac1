"""The exact solver's sweeps and its error bound, observed on the shipped
solver: against brute force (odds_brute, exact rational probabilities), for
its bound on wheels and sessions that strain it, for the same bits
whatever the number of threads, and for the same bits whether each state's
spins are followed once per session (the spin cache) or once per stretch.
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


def uneven_wheel():
    """Red numbers twice as likely as the others: the colours differ in law."""
    red = {1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36}
    weights = [2 if n in red else 1 for n in range(37)]
    return [w / sum(weights) for w in weights]


# Sessions whose stretches hold the same states over and over, on both rule
# sets: ints and floats, amounts off the base unit's grid, colour swaps with
# the colour in the state and without, a table limit, uneven wheels.
REUSED = {
    "simulator 0.2": dict(rules="simulator", base_unit=0.2, balance=100, goal=20, max_loss=50),
    "simulator odd amounts": dict(rules="simulator", base_unit=0.15, balance=100.07, goal=20, max_loss=50),
    "simulator break-even wheel": dict(rules="simulator", base_unit=1, balance=100, goal=20, max_loss=50,
                                       wheel=break_even_wheel(0.9)),
    "live ints": dict(rules="live", base_unit=1, balance=100, goal=10, max_loss=50),
    "live Conservative swapping": dict(rules="live", base_unit=0.5, balance=100, goal=20, max_loss=50,
                                       mode="Conservative", swap_after=2),
    "live table limit, Black": dict(rules="live", base_unit=0.25, balance=57.3, goal=11.1, max_loss=33.3,
                                    table_max=40, swap_after=3, color="Black"),
    "live colour kept": dict(rules="live", base_unit=0.3, balance=80, goal=20, max_loss=60, swap_after=1,
                             keep_colour=True),
    "live uneven wheel": dict(rules="live", base_unit=0.5, balance=60, goal=15, max_loss=30, swap_after=2,
                              wheel=uneven_wheel()),
}


@pytest.mark.parametrize("settings", REUSED.values(), ids=REUSED.keys())
def test_spins_followed_once_per_session_give_the_bits_of_spins_followed_per_stretch(settings):
    plain = _velmorin_odds.solve(**settings, threads=1, reuse_spins=False)
    assert plain["stretches"] >= 10
    for threads in (1, 4):
        assert _velmorin_odds.solve(**settings, threads=threads) == plain


@pytest.mark.parametrize("base_unit,max_states", [(0.5, 25_000), (0.2, 1_100_000)])
def test_caches_too_small_for_their_stretches_leave_the_result_as_it_was(base_unit, max_states):
    # Sixteen threads share the memory of a small budget: each thread's cache
    # has room for no stretch at all (given up at once) or not for all of its
    # stretches (let go and begun again), and those stretches are explored
    # without it. The states counted by a search given up are taken back: the
    # budget (a few per cent above the states) would be passed otherwise.
    settings = dict(rules="simulator", base_unit=base_unit, balance=100, goal=20, max_loss=50, max_states=max_states)
    plain = _velmorin_odds.solve(**settings, threads=1, reuse_spins=False)
    assert max_states / 1.1 <= plain["states"] <= max_states
    assert _velmorin_odds.solve(**settings, threads=16) == plain
