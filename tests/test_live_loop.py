"""The spin loop of the live run: loop exits, the cycle's early exits, colour switching.

Every run goes through run_both (plug-in and transcription on twin scripted
hosts, whole call logs compared line for line); the asserts then pin the facts
each scenario is about, so a fault shared by both sides still shows.

Unless a case says otherwise the session is Red, Conservative, threshold 2,
base unit 1 on a bankroll of 100 with goal 15 and loss limit 50: a first stake
of 14 (7 on the colour). Return of a step-1 spin: 0 pays 0, 9 pays 29, 14 pays 20.
"""
from fractions import Fraction

import pytest

from support.live_transcript import colours_played, live_args, run_both

LIMITS = [5, 1000, 500, 500, 200, 200]  # max_bets without its colour maximum (element 6)


def table_limit(colour_max):
    return dict(max_bets=LIMITS + [colour_max])


def session_row(run):
    [(row,)] = run.host.calls("Tavrinox.save_data")
    return row


# id: (overrides, script, outcome, final spins, final balances)
EXITS = {
    "loss limit before any spin": (dict(max_loss=5), {}, "Tied", [1], [100]),
    "loss limit after a lost spin": (dict(max_loss=30), dict(results=[0]), "Lost", [0, 2], [100, 86]),
    # 100 >= 100 - 14 + 14: the first cycle runs; afterwards 86 < 114 stops it.
    "loss limit exactly covered plays on": (dict(max_loss=14), dict(results=[0]), "Lost", [0, 2], [100, 86]),
    "goal 0": (dict(goal=0), {}, "Won", [1], [100]),
    "goal reached exactly": (dict(), dict(results=[9]), "Won", [0, 2], [100, 115]),
    "goal passed": (dict(goal=10), dict(results=[9]), "Won", [0, 2], [100, 115]),
    "colour maximum below the first stake": (dict(), table_limit(6), "Tied", [1], [100]),
    # 9 gives a new high at 115, then 0 moves to step 2, whose colour stake 14 is above 7.
    "colour maximum above the start": (dict(goal=50), dict(results=[9, 0], **table_limit(7)), "Table Limit",
                                       [0, 1, 3], [100, 115, 101]),
    "colour maximum equal to the stake plays": (dict(goal=50), dict(results=[9] * 4, **table_limit(7)), "Won",
                                                [0, 1, 2, 3, 5], [100, 115, 130, 145, 160]),
}


@pytest.mark.parametrize("overrides,script,outcome,spins,balances", EXITS.values(), ids=EXITS.keys())
def test_each_loop_exit(monkeypatch, tmp_path, overrides, script, outcome, spins, balances):
    # The colour-stake spy puts the third loop test in the log, so the log
    # comparison shows which tests ran.
    run = run_both(monkeypatch, tmp_path, live_args(**overrides), spies=["bet_amount_on_color"], **script)
    assert run.host.calls("Tavrinox.save_balance") == [(spins,), (balances,)]
    row = session_row(run)
    assert row[6] == balances[-1] and row[7] == outcome
    assert run.host.calls("Tavrinox.send_email")[0][3] == outcome
    assert len(run.host.calls("Tavrinox.result_check")) == len(spins) - 1


# id: (script, final spins, final balances)
EARLY_EXITS = {
    # Nothing laid and no point taken, but the stake is booked and the return credited.
    "first can_I_bet false": (dict(can_I_bet=[False], results=[9]), [2], [115]),
    # The stake is booked, the spin not settled; the next cycle takes a point at the same spin.
    "bet_time_closed false": (dict(bet_time_closed=[False], results=[9, 9]), [0, 0, 1, 3], [100, 86, 101, 116]),
    "second can_I_bet false": (dict(can_I_bet=[True, False], results=[9, 9]), [0, 0, 1, 3], [100, 86, 101, 116]),
}


@pytest.mark.parametrize("script,spins,balances", EARLY_EXITS.values(), ids=EARLY_EXITS.keys())
def test_early_exits_of_a_cycle_keep_the_stake_booked(monkeypatch, tmp_path, script, spins, balances):
    run = run_both(monkeypatch, tmp_path, live_args(), **script)
    assert run.host.calls("Tavrinox.save_balance") == [(spins,), (balances,)]
    laid = len(spins) - 1
    assert len(run.host.calls("Tavrinox.click_at")) == 2 * laid
    assert len(run.host.calls("Tavrinox.find_best_combination")) == 4 * laid
    assert session_row(run)[7] == "Won"


def test_a_cycle_in_full(monkeypatch, tmp_path):
    run = run_both(monkeypatch, tmp_path, live_args(goal=10), results=[9], split=lambda i, stake: {stake: 1})
    lines = run.host.lines()
    first = lines.index("Tavrinox.can_I_bet('Casino A', 'Table 7')")
    table = "'Casino A', 'Table 7'"
    chip = "'Casino A', 'Table 7', 'EUR', {0}, 100, 100, 'v2'"
    assert lines[first:first + 29] == [
        f"Tavrinox.can_I_bet({table})",
        "Tavrinox.click_at(960.0, 540.0)", "time.sleep(0.01)", "Tavrinox.click_at(960.0, 540.0)",
        f"Tavrinox.find_best_combination({table}, 'EUR', 7, 'v2')", f"Tavrinox.click_at_base_unit({chip.format(7)})",
        f"Tavrinox.click_on_red({table})", "time.sleep(0.01)",
        f"Tavrinox.find_best_combination({table}, 'EUR', 2, 'v2')", f"Tavrinox.click_at_base_unit({chip.format(2)})",
        f"Tavrinox.click_on_twelve({table}, 2)", "time.sleep(0.01)",
        f"Tavrinox.find_best_combination({table}, 'EUR', 3, 'v2')", f"Tavrinox.click_at_base_unit({chip.format(3)})",
        f"Tavrinox.click_on_column({table}, 3)", "time.sleep(0.01)",
        f"Tavrinox.find_best_combination({table}, 'EUR', 1, 'v2')", f"Tavrinox.click_at_base_unit({chip.format(1)})",
        f"Tavrinox.click_on_six({table}, 3)", "time.sleep(0.01)",
        f"Tavrinox.click_on_six({table}, 9)", "time.sleep(0.01)",
        f"Tavrinox.bet_time_closed({table})",
        f"Tavrinox.can_I_bet({table})",
        f"Tavrinox.result_check({table}, 1)",
        "time.time()", "Tavrinox.format_time(0)", "datetime.now()",
        "Tavrinox.save_balance(list#1[0, 2])",
    ]


def test_screen_centre_is_half_the_size_in_floating_point(monkeypatch, tmp_path):
    run = run_both(monkeypatch, tmp_path, live_args(), results=[9], screen=(1365, 767))
    assert run.host.calls("Tavrinox.click_at") == [(682.5, 383.5)] * 2
    assert all(type(v) is float for call in run.host.calls("Tavrinox.click_at") for v in call)


# Red played from the start with cons_losses 1: 2 is Black, 9 Red, 0 neither; 8 wins for Black.
SWITCH_RESULTS = [2, 2, 9, 9, 0, 9, 0, 0] + [8] * 40


@pytest.mark.parametrize("threshold,played", [
    # 1 + 1 = 2 swaps at once; after that two spins off the colour in a row are needed.
    (2, ["Red", "Black", "Black", "Black", "Red", "Red", "Red", "Red", "Black", "Black"]),
    (0, ["Red", "Red", "Red", "Red"]),
])
def test_colour_switching(monkeypatch, tmp_path, threshold, played):
    run = run_both(monkeypatch, tmp_path,
                   live_args(number=["Red", "Conservative", threshold], initial_balance=1000, max_loss=1000),
                   spies=["switch_color"], results=SWITCH_RESULTS)
    assert colours_played(run.host) == played
    # Only spins off the colour ask switch_color, with the count already raised.
    asked = run.host.calls("model.switch_color")
    if threshold == 2:
        assert asked[:5] == [("Red", 2, 2), ("Black", 1, 2), ("Black", 2, 2), ("Red", 1, 2), ("Red", 1, 2)]
    else:
        assert asked == [("Red", 2, 0), ("Red", 3, 0)]


def test_the_return_and_the_step_use_the_colour_the_spin_was_played_with(monkeypatch, tmp_path):
    # 2 swaps Red to Black at once (threshold 2); the spin itself was Red and lost.
    run = run_both(monkeypatch, tmp_path, live_args(initial_balance=1000, max_loss=1000),
                   spies=["profit_brut_on_step", "calculate_step"], results=SWITCH_RESULTS)
    # (calculate_step asks for the return too, through the net result)
    assert run.host.calls("model.profit_brut_on_step")[:3] == [(2, 1, "Red", "Conservative")] * 2 + [
        (2, 2, "Black", "Conservative")]
    assert run.host.calls("model.calculate_step")[0] == (0, 2, 1, "Red", "Conservative")


def test_a_new_high_equal_to_the_old_one_resets_the_step(monkeypatch, tmp_path):
    # 0 loses 14 (step 2); 15 returns 30 for 28 (still step 2); 7 returns 40: 60 + 40 = 100, the old high.
    run = run_both(monkeypatch, tmp_path, live_args(number=["Red", "Conservative", 0], max_loss=80),
                   spies=["calculate_step"], results=[0, 15, 7, 9])
    assert run.host.calls("Tavrinox.save_balance")[1] == ([100, 86, 88, 100, 115],)
    assert len(run.host.calls("model.calculate_step")) == 2  # the spin back to 100 and the win took the reset
    assert [c[3] for c in run.host.calls("Tavrinox.find_best_combination")[::4]] == [7, 14, 14, 7]


@pytest.mark.parametrize("base_unit,stakes", [(0.1, [0.7, 0.2, 0.3, 0.1]), (0.35, [2.45, 0.7, 1.05, 0.35]),
                                              (0.333, [2.33, 0.67, 1.0, 0.33])])
def test_money_stakes_are_rounded_units_times_base_unit(monkeypatch, tmp_path, base_unit, stakes):
    run = run_both(monkeypatch, tmp_path, live_args(base_unit=base_unit, goal=0.5), results=[9] * 5)
    assert [c[3] for c in run.host.calls("Tavrinox.find_best_combination")[:4]] == stakes


def test_host_functions_and_platform_modules_are_looked_up_at_every_call(monkeypatch, tmp_path):
    """A host that rebinds its own functions, and a namespace entry replaced mid-run, are
    followed from the next call on."""
    import types

    import Velmorin
    from support.scripted_host import ScriptedHost

    host = ScriptedHost(tmp_path, results=[0, 0, 0], env={"VELMORIN_REPORT_SENDER_ADDRESS": "r@test.invalid"})
    host.install(monkeypatch, Velmorin)
    first_check = host.Tavrinox.result_check
    later_clock = types.SimpleNamespace(time=lambda: 5000.0, sleep=lambda seconds: later_sleeps.append(seconds))
    later_sleeps, red_clicks = [], []

    def result_check(casino, table, which):
        number = first_check(casino, table, which)
        # From the second spin on: another red field and another clock.
        host.Tavrinox.click_on_red = lambda casino, table: red_clicks.append(casino)
        monkeypatch.setattr(Velmorin, "time", later_clock)
        return number

    host.Tavrinox.result_check = result_check
    Velmorin.Velmorin_Strategy(**live_args(number=["Red", "Conservative", 0], max_loss=60))
    laid_first = len(host.calls("Tavrinox.click_on_red"))
    assert laid_first and red_clicks  # the first spin on the host's own, the later ones on the new one
    assert later_sleeps and set(later_sleeps) == {0.01}
    assert host.calls("Tavrinox.format_time") == [(4000,)]  # start on the first clock, end on the new one


BIG = 2 ** 53
# id: (overrides, script): amounts at the edges of what the loop test may
# answer on plain numbers (ints within +-2^53, floats), and beyond them.
EXACTNESS_EDGES = {
    "float loss limit exactly covered": (dict(max_loss=14.0), dict(results=[0])),
    "float goal reached exactly": (dict(goal=15.0), dict(results=[9])),
    "bankroll at 2^53 with a float goal that vanishes in it": (dict(initial_balance=BIG, goal=1.0), {}),
    "bankroll at 2^53 with an int goal": (dict(initial_balance=BIG, goal=1), dict(results=[9])),
    "bankroll beyond 2^53": (dict(initial_balance=BIG + 2, goal=1), dict(results=[9])),
    "loss limit beyond 2^53": (dict(max_loss=BIG + 2), dict(results=[9])),
    "nan loss limit": (dict(max_loss=float("nan")), {}),
    "float bankroll above 2^53": (dict(initial_balance=float(BIG * 4), goal=2), {}),
}


@pytest.mark.parametrize("overrides,script", EXACTNESS_EDGES.values(), ids=EXACTNESS_EDGES.keys())
def test_the_loop_test_on_plain_numbers_is_the_runtimes(monkeypatch, tmp_path, overrides, script):
    # run_both compares the whole log with the transcription's. Where the
    # amounts are ints, the same session on Fractions (which only the object
    # protocol answers) must end alike too.
    run = run_both(monkeypatch, tmp_path / "plain", live_args(**overrides), spies=["bet_amount_on_color"], **script)
    if not all(type(value) is int for value in overrides.values()):
        return
    as_fractions = live_args(**{name: Fraction(value) for name, value in overrides.items()})
    generic = run_both(monkeypatch, tmp_path / "fractions", as_fractions, spies=["bet_amount_on_color"], **script)
    assert session_row(generic)[7] == session_row(run)[7]
    assert len(generic.host.calls("Tavrinox.result_check")) == len(run.host.calls("Tavrinox.result_check"))
