"""The exact solver (velmorin_odds) against brute force, against the built
plug-in's own sessions, and on bad input.

Brute force (odds_brute) plays every sequence of winning numbers through the
tests' transcriptions with exact rational probabilities; the solver must
agree to 1e-12. The solver's trace follows its own arithmetic along one
sequence of numbers; it must give the balances, steps and outcome that the
plug-in's simulator and live run give on the same numbers.
"""
import _thread
import inspect
import math
import os
import re
import random
import signal
import sys
import threading
import time
import traceback
import types

import pytest

import odds_brute
import oracle
import oracle_sim
import velmorin_odds
import Velmorin
from support.child import run_child
from velmorin_odds import _velmorin_odds

SHORT = dict(base_unit=1, balance=40, goal=6, max_loss=20)
# (rules, settings): short enough to enumerate, with the colour maximum
# biting, both modes, several thresholds, both starting colours, fractional
# amounts.
BRUTE_CASES = {
    "simulator": ("simulator", SHORT),
    "simulator, fractional": ("simulator", dict(base_unit=0.7, balance=30.5, goal=3.3, max_loss=14.2)),
    "live, agressive": ("live", dict(SHORT, mode="Agressive")),
    "live, conservative, swap 1": ("live", dict(SHORT, mode="Conservative", swap_after=1)),
    "live, conservative, swap 2, black": ("live", dict(SHORT, mode="Conservative", swap_after=2, color="Black")),
    "live, conservative, swap 3": ("live", dict(SHORT, mode="Conservative", swap_after=3)),
    "live, table maximum bites": ("live", dict(SHORT, max_loss=40, mode="Agressive", table_max=8)),
    "live, fractional, table maximum": ("live", dict(base_unit=0.3, balance=12.1, goal=1.5, max_loss=12,
                                                     mode="Conservative", table_max=2.1)),
}


def solve(rules, settings, **extra):
    return velmorin_odds.solve(rules=rules, **settings, **extra)


@pytest.mark.parametrize("rules,settings", BRUTE_CASES.values(), ids=BRUTE_CASES.keys())
def test_brute_force_gives_the_solvers_probabilities(rules, settings):
    outcomes, balances = odds_brute.enumerate_sessions(rules, settings)
    r = solve(rules, settings)
    assert r["error_bound"] <= 1e-9
    names = ["yes", "no"] if rules == "simulator" else ["Won", "Lost", "Tied", "Table Limit"]
    assert list(r["outcomes"]) == names
    assert set(outcomes) <= set(names)
    for name in names:
        assert r["outcomes"][name] == pytest.approx(float(outcomes.get(name, 0)), abs=1e-12)
    if rules == "live":
        assert [b for b, _ in r["distribution"]] == sorted(float(b) for b in balances)
        for b, p in r["distribution"]:
            assert p == pytest.approx(float(balances[b]), abs=1e-12)
        expected = sum(b * p for b, p in balances.items())
        assert r["expected_final_balance"] == pytest.approx(float(expected), abs=1e-9)
    if rules == "live" and "table_max" in settings:
        assert outcomes.get("Table Limit", 0) > 0.01  # the maximum bites


def test_brute_force_with_a_skewed_wheel():
    wheel = [1 + (n % 5) for n in range(37)]
    wheel = [w / sum(wheel) for w in wheel]
    settings = dict(SHORT, mode="Conservative", swap_after=1)
    outcomes, _ = odds_brute.enumerate_sessions("live", settings, wheel=wheel)
    r = solve("live", settings, wheel=wheel)
    assert r["colour_in_state"]
    for name, p in r["outcomes"].items():
        assert p == pytest.approx(float(outcomes.get(name, 0)), abs=1e-12)


SYMMETRY_CASES = [
    dict(base_unit=0.5, balance=100, goal=20, max_loss=50, mode="Agressive", swap_after=2),
    dict(base_unit=1, balance=100, goal=10, max_loss=50, mode="Conservative", swap_after=1, table_max=40),
    dict(base_unit=0.7, balance=55.5, goal=7.4, max_loss=30.3, mode="Conservative", swap_after=3),
]


@pytest.mark.parametrize("settings", SYMMETRY_CASES)
def test_the_colour_played_need_not_be_a_state_on_a_fair_wheel(settings):
    """The chain with the colour (and the count) in every state gives what
    the chain without them gives, from either starting colour."""
    reduced = solve("live", settings)
    assert not reduced["colour_in_state"]
    for color in ("Red", "Black"):
        full = _velmorin_odds.solve(rules="live", **settings, color=color, keep_colour=True)
        assert full["colour_in_state"] and full["states"] > reduced["states"]
        for name, p in reduced["outcomes"].items():
            assert full["outcomes"][name] == pytest.approx(p, abs=1e-12)
        assert full["expected_spins"] == pytest.approx(reduced["expected_spins"], rel=1e-10)


def test_on_a_skewed_wheel_the_colour_matters():
    wheel = [1.0] * 37
    for n in oracle.RED:
        wheel[n] = 1.5
    wheel = [w / sum(wheel) for w in wheel]
    settings = dict(base_unit=1, balance=100, goal=10, max_loss=50, mode="Agressive", swap_after=2)
    red, black = (solve("live", settings, wheel=wheel, color=c) for c in ("Red", "Black"))
    assert red["colour_in_state"]
    assert red["outcomes"]["Won"] != pytest.approx(black["outcomes"]["Won"], abs=1e-3)


def test_results_hold_together():
    r = solve("live", dict(base_unit=0.5, balance=100, goal=20, max_loss=50, mode="Conservative"))
    assert sum(r["outcomes"].values()) == pytest.approx(1.0, abs=r["error_bound"] + 1e-15)
    assert sum(p for _, p in r["distribution"]) == pytest.approx(1.0, abs=1e-9)
    balances = [b for b, _ in r["distribution"]]
    assert balances == sorted(balances) and len(set(balances)) == len(balances)
    assert r["expected_profit"] == pytest.approx(r["expected_final_balance"] - 100)
    assert r["expected_profit_per_spin"] == pytest.approx(r["expected_profit"] / r["expected_spins"])
    assert r["expected_profit"] < 0  # the house edge
    sim = solve("simulator", dict(base_unit=0.5, balance=100, goal=20, max_loss=50))
    live = solve("live", dict(base_unit=0.5, balance=100, goal=20, max_loss=50))
    # With Red, Agressive, no swap and no limit the two rule sets play alike.
    assert sim["outcomes"]["yes"] == pytest.approx(live["outcomes"]["Won"], abs=1e-12)


# ---- the solver's arithmetic is the loop's ------------------------------------------

def random_settings(rng):
    base_unit = rng.choice([1, 2, 0.1, 0.2, 0.5, 0.3, 0.07, 0.333])
    amount = lambda low, high: rng.choice([round(rng.uniform(low, high)), round(rng.uniform(low, high), 2)])
    return dict(base_unit=base_unit, balance=amount(20 * base_unit, 400 * base_unit),
                goal=amount(base_unit, 60 * base_unit), max_loss=amount(15 * base_unit, 200 * base_unit))


class ListWheel:
    def __init__(self, numbers):
        self.numbers, self.calls = numbers, 0

    def spin_wheel(self):
        self.calls += 1
        return self.numbers[self.calls - 1]


@pytest.mark.parametrize("seed", range(40))
def test_trace_follows_the_plugins_simulator(seed, monkeypatch):
    rng = random.Random(seed)
    settings = random_settings(rng)
    numbers = [rng.randrange(37) for _ in range(5000)]
    wheel = ListWheel(numbers)
    monkeypatch.setattr(Velmorin, "Percentages", wheel)
    answer = Velmorin.Velmorin_Simulator(settings["base_unit"], settings["balance"], settings["goal"],
                                         settings["max_loss"])
    trace = _velmorin_odds.trace(rules="simulator", numbers=numbers, **settings)
    assert trace["outcome"] == answer and trace["spins"] == wheel.calls
    # The transcription's variables at every spin: the state the trace left
    # the spin before, with the stake booked.
    seen = []

    class Recording(ListWheel):
        def spin_wheel(self):
            names = sys._getframe(1).f_locals
            seen.append((names["balance"], names["initial_balance_1"], names["step"], names["partial_losses_step1"]))
            return super().spin_wheel()
    assert oracle_sim.velmorin_simulator(*settings.values(), percentages=Recording(numbers)) == answer
    expected = []
    for state in trace["states"][:trace["spins"]]:
        stake = round(oracle.bet_amount_per_step(state["step"], "Agressive") * settings["base_unit"], 2)
        expected.append((round(state["balance"] - stake, 2), state["initial_balance_1"], state["step"],
                         state["partial_losses_step1"]))
    assert seen == expected


@pytest.fixture
def fast_table(tmp_path, monkeypatch):
    """The stand-in table with nothing slept, and the session's row, balance
    history and report kept in memory."""
    import Tavrinox
    monkeypatch.setenv("HOSTSIM_OUTPUT_DIR", str(tmp_path))
    for name in ("HOSTSIM_TIME_SCALE", "HOSTSIM_LIGHT_COUNT", "HOSTSIM_WAIT_LIMIT"):
        monkeypatch.delenv(name, raising=False)
    kept = types.SimpleNamespace(rows=[], balances=[])
    monkeypatch.setattr(Tavrinox, "save_data", kept.rows.append)
    monkeypatch.setattr(Tavrinox, "save_balance", kept.balances.append)
    monkeypatch.setattr(Tavrinox, "send_email", lambda *args, **kwargs: None)
    monkeypatch.setattr(Velmorin, "time", types.SimpleNamespace(time=lambda: 0.0, sleep=lambda seconds: None))
    yield kept
    Tavrinox.reset()


def live_session(table, settings, mode, swap_after, color="Red"):
    Velmorin.Velmorin_Strategy("Casino", table, "EUR", settings["base_unit"], settings["balance"],
                               settings["goal"], settings["max_loss"], [color, mode, swap_after], "p@example.org",
                               "v1", False)


@pytest.mark.parametrize("seed", range(12))
def test_trace_follows_the_plugins_live_run(seed, fast_table):
    import Tavrinox
    rng = random.Random(seed)
    settings = random_settings(rng)
    mode = rng.choice(["Agressive", "Conservative"])
    swap_after = rng.choice([0, 1, 2, 3])
    color = rng.choice(["Red", "Black"])
    table = rng.choice(["Standard Roulette", "Micro Roulette"])
    Tavrinox.reset(seed=seed)
    live_session(table, settings, mode, swap_after, color)
    numbers = [record.number for record in Tavrinox.table_state("Casino", table).spins]
    table_max = Tavrinox.profile_for(table).max_bets[6]
    trace = _velmorin_odds.trace(rules="live", numbers=numbers, mode=mode, swap_after=swap_after,
                                 table_max=table_max, color=color, **settings)
    [row] = fast_table.rows
    _, balances = fast_table.balances
    assert trace["spins"] == len(numbers) and trace["outcome"] == row[7]
    assert [s["balance"] for s in trace["states"]] == balances
    # The colour each spin was played with: the one whose field the table saw.
    played = [("Red" if "red" in record.laid else "Black") for record in Tavrinox.table_state("Casino", table).spins]
    assert [s["color"] for s in trace["states"][:-1]] == played
    steps = [round(record.requested[3] / settings["base_unit"]) for record in
             Tavrinox.table_state("Casino", table).spins]
    assert [s["step"] for s in trace["states"][:-1]] == steps


# ---- ground truth: the plug-in's sampled odds lie around the exact ones -----------

ESTIMATE_WORKLOADS = [(1, 100, 10, 50), (2, 100, 20, 50), (0.5, 100, 20, 50), (0.37, 55.5, 7.4, 30.3),
                      (0.25, 40.25, 5, 20.5)]


@pytest.mark.parametrize("workload", ESTIMATE_WORKLOADS)
def test_published_estimates_lie_around_the_exact_probability(workload, monkeypatch):
    import Percentages
    monkeypatch.setattr(Velmorin, "Percentages", Percentages)
    Percentages.seed(sum(map(hash, map(str, workload))) % 1000)
    estimates = [Velmorin.Velmorin_Percentage(*workload, "player", True) for _ in range(20)]
    exact = velmorin_odds.solve(rules="simulator", base_unit=workload[0], balance=workload[1], goal=workload[2],
                                max_loss=workload[3])["outcomes"]["yes"]
    mean = sum(estimates) / len(estimates) / 100
    standard_error = math.sqrt(exact * (1 - exact) / (20 * 10000))
    assert abs(mean - exact) <= 4.5 * standard_error


LIVE_SETTINGS = dict(base_unit=1, balance=100, goal=10, max_loss=50)
SESSIONS = 4000


@pytest.mark.parametrize("mode", ["Agressive", "Conservative"])
@pytest.mark.parametrize("swap_after", [0, 2])
def test_live_sessions_lie_around_the_exact_odds(mode, swap_after, fast_table):
    import Tavrinox
    table = "Micro Roulette"  # colour maximum 500: the table limit can bite
    Tavrinox.reset(seed=f"{mode}{swap_after}")
    for _ in range(SESSIONS):
        live_session(table, LIVE_SETTINGS, mode, swap_after)
    counts = {}
    for row in fast_table.rows:
        counts[row[7]] = counts.get(row[7], 0) + 1
    exact = velmorin_odds.solve(rules="live", **LIVE_SETTINGS, mode=mode, swap_after=swap_after,
                                table_max=Tavrinox.profile_for(table).max_bets[6])["outcomes"]
    assert set(counts) <= set(exact)
    for name, p in exact.items():
        share = counts.get(name, 0) / SESSIONS
        assert abs(share - p) <= 4.5 * math.sqrt(p * (1 - p) / SESSIONS) + 1e-12, name


# ---- errors, budget, Ctrl-C, progress -------------------------------------------

GOOD = dict(rules="live", base_unit=0.5, balance=100, goal=20, max_loss=50)
BAD_INPUT = [
    (dict(base_unit=0), ValueError, "base_unit"), (dict(base_unit=-1), ValueError, "base_unit"),
    (dict(base_unit=math.nan), ValueError, "base_unit"), (dict(base_unit=math.inf), ValueError, "base_unit"),
    (dict(balance=-1), ValueError, "balance"), (dict(goal=-0.5), ValueError, "goal"),
    (dict(max_loss=-2), ValueError, "max_loss"), (dict(max_loss=math.inf), ValueError, "max_loss"),
    (dict(goal=math.nan), ValueError, "goal"), (dict(balance="100"), TypeError, "balance"),
    (dict(base_unit=True), TypeError, "base_unit"), (dict(goal=None), TypeError, "goal"),
    (dict(swap_after=-1), ValueError, "swap_after"), (dict(swap_after=1.0), TypeError, "swap_after"),
    (dict(mode="agressive"), ValueError, "mode"), (dict(mode=1), TypeError, "mode"),
    (dict(rules="sim"), ValueError, "rules"), (dict(table_max=math.nan), ValueError, "table_max"),
    (dict(table_max="500"), TypeError, "table_max"), (dict(color="red"), ValueError, "color"),
    (dict(wheel=[1 / 36] * 36), ValueError, "wheel"), (dict(wheel=[-1] + [2 / 36] * 36), ValueError, "wheel"),
    (dict(wheel=[0.5] * 37), ValueError, "wheel"), (dict(wheel=5), TypeError, "wheel"),
    (dict(max_states=0), ValueError, "max_states"), (dict(max_states=1.5), TypeError, "max_states"),
    (dict(max_states=2 ** 30), ValueError, "max_states"), (dict(threads=0), ValueError, "threads"),
    (dict(threads=2.0), TypeError, "threads"),
    (dict(progress=5), TypeError, "progress"), (dict(balance=2 ** 60), ValueError, "balance"),
    (dict(rules="simulator", mode="Conservative", swap_after=2), ValueError, "mode, swap_after"),
    (dict(rules="simulator", table_max=100), ValueError, "table_max"),
    # Choices compared as text, to the last character.
    (dict(mode="Conservative\x00 (typo)"), ValueError, "mode"), (dict(color="Red\x00"), ValueError, "color"),
    (dict(rules="live\x00"), ValueError, "rules"), (dict(mode="\ud800"), ValueError, "mode"),
    (dict(color="Red\udcff"), ValueError, "color"),
]


@pytest.mark.parametrize("change,error,name", BAD_INPUT)
def test_bad_input_is_refused_naming_the_argument(change, error, name):
    with pytest.raises(error, match=name):
        velmorin_odds.solve(**{**GOOD, **change})


# Nearly every spin on 15 or 24, which leave a session's balance as it was:
# each push sums a geometric series of about 1e9 terms, whose rounding no
# solve can bound within 1e-9.


@pytest.mark.parametrize("bankroll", [1e12, 1e14])
def test_the_expected_profit_keeps_its_digits_at_large_bankrolls(bankroll):
    # Whole units on a bankroll of whole units: the same session shifted, to
    # the last bit of every balance.
    small = velmorin_odds.solve(rules="live", base_unit=1, balance=100, goal=10, max_loss=50)
    large = velmorin_odds.solve(rules="live", base_unit=1, balance=bankroll, goal=10, max_loss=50)
    assert [(b - bankroll, p) for b, p in large["distribution"]] == [(b - 100, p) for b, p in small["distribution"]]
    assert abs(large["expected_profit"] - small["expected_profit"]) <= 1e-12
    assert small["expected_profit"] < -0.01


@pytest.mark.parametrize("function", [velmorin_odds.solve, _velmorin_odds.solve], ids=["package", "module"])
def test_solve_takes_its_arguments_by_name_only_as_its_signature_says(function):
    with pytest.raises(TypeError, match="positional"):
        function("live", 0.5, 100, 20, 50)
    with pytest.raises(TypeError, match="missing required argument 'max_loss'"):
        function(rules="live", base_unit=0.5, balance=100, goal=20)
    # Every parameter the signature names is taken, its default changing nothing.
    parameters = inspect.signature(function).parameters
    plain = function(**GOOD)
    for name, p in parameters.items():
        assert p.kind is p.KEYWORD_ONLY
        if p.default is not p.empty:
            assert function(**{**GOOD, name: p.default}) == plain, name


def test_the_public_solve_is_the_solvers_without_its_reference_switches():
    # The package's signature is the module's own, less the switches that check the solver's
    # shortcuts (the tests reach those through the module); passing one is refused as Python
    # refuses an unknown keyword.
    module = inspect.signature(_velmorin_odds.solve).parameters
    public = inspect.signature(velmorin_odds.solve).parameters
    assert list(public) == [name for name in module if name not in ("keep_colour", "reuse_spins")]
    assert all(public[name] == module[name] for name in public)
    for name, value in (("keep_colour", True), ("reuse_spins", False)):
        assert name in module
        with pytest.raises(TypeError, match=f"unexpected keyword argument '{name}'"):
            velmorin_odds.solve(**GOOD, **{name: value})
    assert velmorin_odds.trace is _velmorin_odds.trace and "trace" in velmorin_odds.__all__


@pytest.mark.parametrize("balance", [100, 1e12, 123456789012.37])
def test_the_expected_final_balance_is_the_start_plus_the_expected_profit(balance):
    # The solver's own sum over the final balances drifts at a large bankroll (by 0.7 at 1e12);
    # the package gives the rounded start plus the expected profit, rounded once.
    from fractions import Fraction
    r = velmorin_odds.solve(rules="live", base_unit=0.2, balance=balance, goal=20, max_loss=50)
    start = round(balance, 2)
    assert r["expected_final_balance"] == float(Fraction(start) + Fraction(r["expected_profit"]))
    assert abs(r["expected_final_balance"] - start - r["expected_profit"]) <= 2 * math.ulp(start)
    # The profit itself agrees with the distribution the solver found.
    assert r["expected_profit"] == pytest.approx(math.fsum(p * (b - start) for b, p in r["distribution"]),
                                                 abs=1e-9)


def test_the_budget_stops_the_solve_naming_states_and_budget():
    with pytest.raises(velmorin_odds.StateBudgetExceeded, match=r"budget of 1000 states") as caught:
        velmorin_odds.solve(**GOOD, max_states=1000)
    # Stretches explored at once notice the total in batches: it may have
    # gone past the budget by a little when the solve stops.
    reached = int(re.search(r"reached (\d+) states", str(caught.value)).group(1))
    assert 1000 < reached < 1000 + 16 * 256
    assert issubclass(velmorin_odds.StateBudgetExceeded, MemoryError)
    # The whole count is checked at the end: a budget of exactly the states
    # a solve needs is enough, one fewer is not, whatever the threads.
    needed = velmorin_odds.solve(**GOOD)["states"]
    for threads in (1, 4):
        assert velmorin_odds.solve(**GOOD, max_states=needed, threads=threads)["states"] == needed
        with pytest.raises(velmorin_odds.StateBudgetExceeded, match=f"reached {needed} states"):
            velmorin_odds.solve(**GOOD, max_states=needed - 1, threads=threads)
    assert velmorin_odds.default_budget() * 80 < 2 ** 30
    assert 1 <= velmorin_odds.default_threads() <= 16


@pytest.mark.parametrize("threads", [1, 4])
def test_the_budget_bounds_the_memory_held_not_only_the_states(threads):
    # One stretch of 1,676,720 states (1,082,368 playing): its tables take
    # far more than the 64 bytes a state the budget allows besides its
    # 64 MB, so a budget of exactly its states stops it early, by memory.
    settings = dict(rules="live", base_unit=1, balance=100000, goal=1, max_loss=6000)
    budget = 1676720
    with pytest.raises(velmorin_odds.StateBudgetExceeded, match=rf"budget of {budget} states allows") as caught:
        velmorin_odds.solve(**settings, max_states=budget, threads=threads)
    held, reached, fixed, per_state = map(int, re.search(
        r"tables reached (\d+) MB at (\d+) states.*\(max_states; (\d+) MB and (\d+) bytes a state\)",
        str(caught.value)).groups())
    assert held >= fixed + budget * per_state / 2 ** 20 and reached < budget


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the address sanitizer keeps freed memory in quarantine")
@pytest.mark.needs("proc")
def test_a_refused_solve_gives_its_tables_back():
    # Eight threads' tables, some 250 MB together, let go at once when the
    # budget refuses them: the process gives them back to the system. (Kept
    # by the C runtime's heap, they once stayed: 240 to 360 MB more after a
    # refusal, on top of what the next solve would take.)
    out = run_child("""
        import re, velmorin_odds
        def resident():
            return int(re.search(r"VmRSS:\\s+(\\d+)", open("/proc/self/status").read()).group(1)) * 1024
        before = resident()
        try:
            velmorin_odds.solve(rules="simulator", base_unit=0.1, balance=1000, goal=20, max_loss=200,
                                threads=8, max_states=3_000_000)
        except velmorin_odds.StateBudgetExceeded as e:
            held = int(re.search(r"tables reached (\\d+) MB", str(e)).group(1))
        print(held, (resident() - before) >> 20)
    """)
    held, kept = map(int, out.split())
    assert held >= 200 and kept < 48


@pytest.mark.needs("setitimer")
def test_ctrl_c_stops_a_long_solve():
    def interrupt(signum, frame):
        raise KeyboardInterrupt
    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        with pytest.raises(KeyboardInterrupt):
            velmorin_odds.solve(rules="simulator", base_unit=0.1, balance=100, goal=20, max_loss=50,
                                max_states=10 ** 8)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


def test_progress_is_reported_and_its_errors_stop_the_solve():
    calls = []
    r = velmorin_odds.solve(rules="simulator", base_unit=0.2, balance=100, goal=20, max_loss=50,
                            progress=lambda states, done: calls.append((states, done)))
    assert calls[-1] == (r["states"], True) and all(not done for _, done in calls[:-1])
    assert [s for s, _ in calls] == sorted(s for s, _ in calls)

    def fail(states, done):
        raise RuntimeError("stop here")
    with pytest.raises(RuntimeError, match="stop here"):
        velmorin_odds.solve(rules="simulator", base_unit=0.2, balance=100, goal=20, max_loss=50, progress=fail)


# ---- other Python threads run during a solve ----------------------------------------

# About a second's solve on one thread.
LONG = dict(rules="simulator", base_unit=0.1, balance=100, goal=10, max_loss=50, threads=1)


def test_other_threads_run_while_a_solve_works():
    beats, running = [], threading.Event()
    running.set()

    def heartbeat():
        while running.is_set():
            beats.append(time.monotonic())
            time.sleep(0.01)
    thread = threading.Thread(target=heartbeat)
    thread.start()
    try:
        start = time.monotonic()
        velmorin_odds.solve(**LONG)
        end = time.monotonic()
    finally:
        running.clear()
        thread.join()
    during = [t for t in beats if start < t < end]
    # Far fewer than the 10 ms would give, for a loaded machine; once only
    # when the solve holds the GIL.
    assert len(during) >= max(5, (end - start) / 0.01 / 5), (len(during), end - start)


def test_a_watchdog_thread_interrupts_a_solve():
    # interrupt_main does nothing where SIGINT is ignored (as it is for a
    # command started in the background by a shell without job control).
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    watchdog = threading.Timer(0.1, _thread.interrupt_main)
    watchdog.start()
    try:
        with pytest.raises(KeyboardInterrupt) as caught:
            velmorin_odds.solve(**dict(LONG, threads=None, base_unit=0.05), max_states=10 ** 8)
    finally:
        watchdog.cancel()
        signal.signal(signal.SIGINT, previous)
    # Raised inside the solve, not after it returned.
    assert "_velmorin_odds.solve" in [f.name for f in traceback.extract_tb(caught.value.__traceback__)]


def test_solves_from_two_threads_run_at_once():
    events = []

    def run(name):
        velmorin_odds.solve(**LONG, progress=lambda states, done: events.append(name))
    threads = [threading.Thread(target=run, args=(name,)) for name in "ab"]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    # Each solve reports while the other is between its first and last
    # report (one after the other, or one inside a callback of the other,
    # neither does).
    for me, other in ("ab", "ba"):
        first, last = events.index(other), len(events) - 1 - events[::-1].index(other)
        assert me in events[first + 1:last], events


@pytest.mark.parametrize("rules,settings", [
    ("simulator", dict(base_unit=0.5, balance=100, goal=20, max_loss=50)),
    # The colour in the state: stretches with several entries.
    ("live", dict(base_unit=1, balance=100, goal=10, max_loss=50, mode="Conservative", swap_after=2,
                  color="Black", keep_colour=True)),
])
def test_the_threads_change_nothing_of_the_result(rules, settings):
    one = _velmorin_odds.solve(rules=rules, **settings, threads=1)
    assert one["stretches"] > 10
    for threads in (2, 7):
        assert _velmorin_odds.solve(rules=rules, **settings, threads=threads) == one


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the address sanitizer's shadow memory takes no limit on address space")
@pytest.mark.needs("proc", "rlimit")
def test_threads_that_cannot_start_leave_the_solve_to_fewer():
    # Room in the address space for a few more threads' stacks, not 16.
    out = run_child("""
        import resource, velmorin_odds
        settings = dict(rules="live", base_unit=0.5, balance=100, goal=20, max_loss=50)
        one = velmorin_odds.solve(**settings, threads=1)
        size = int(next(line for line in open("/proc/self/status") if line.startswith("VmSize")).split()[1]) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (size + 40 * 2 ** 20, resource.RLIM_INFINITY))
        print(velmorin_odds.solve(**settings, threads=16) == one)
    """)
    assert out == "True\n"


def test_sessions_that_never_move_are_answered_as_the_simulator_answers():
    r = velmorin_odds.solve(rules="simulator", base_unit=0.0001, balance=100, goal=10, max_loss=50)
    assert r["outcomes"] == {"yes": 0.0, "no": 1.0} and r["expected_spins"] == 0.0
    with pytest.raises(ValueError, match="never end"):
        velmorin_odds.solve(rules="live", base_unit=0.0001, balance=100, goal=10, max_loss=50)
