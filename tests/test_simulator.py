"""Velmorin_Simulator against the pure-Python reference on reproducible
wheels, by each of its paths: the published function as it is, the native
path (through the test hooks, which report the path that played) and the
generic path alone. Same answer, same number of wheel calls."""
import itertools
import math
import operator
import signal
import traceback
import types
from fractions import Fraction

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import oracle_sim
import Velmorin
from support.sim_support import SESSION_CASES, Script, Wheel, armed_hooks, install

PATHS = ["module", "native", "generic"]


@pytest.fixture(params=PATHS)
def play(request, monkeypatch):
    """play(wheel, *args) -> answer, by the path of the parameter."""
    path = request.param
    hooks = armed_hooks() if path != "module" else None

    def run(wheel, *args):
        install(monkeypatch, wheel)
        if path == "module":
            return Velmorin.Velmorin_Simulator(*args)
        answer, run.taken, _ = hooks.session(Velmorin, *args, "auto" if path == "native" else "generic")
        return answer
    run.path = path
    run.taken = None
    return run


def plain_numbers(args):
    """Arguments the native path takes: exact floats and ints within 2^53."""
    return all(type(a) is float or (type(a) is int and abs(a) <= 2 ** 53) for a in args)


def native_plays(args):
    """Arguments of a session the native path plays: plain numbers within
    its money limit of 2^33, and a base unit whose largest return at step 1
    moves the balance (a session that cannot move is the generic path's)."""
    return plain_numbers(args) and not any(abs(a) >= 2 ** 33 for a in args) and round(31 * args[0], 2) != 0


def reference(wheel, *args, model=None):
    kwargs = {"model": model} if model is not None else {}
    return oracle_sim.velmorin_simulator(*args, percentages=wheel, **kwargs)


CASES = SESSION_CASES


@pytest.mark.parametrize("args", CASES, ids=repr)
@pytest.mark.parametrize("seed", [0, 1, 2])
def test_simulator_matches_the_reference(play, args, seed):
    mine, theirs = Wheel(seed), Wheel(seed)
    assert play(mine, *args) == reference(theirs, *args)
    assert mine.calls == theirs.calls
    if play.path == "native" and native_plays(args):
        assert play.taken in ("native", "handed over")  # the comparison above was of the native path


@pytest.mark.parametrize("args, answer, calls", [
    ((1, 100, 0, 50), "yes", 0),                   # goal 0: already reached
    ((1, 100, -3, 50), "yes", 0),
    ((1, 100, 10, 14), "no", 0),                   # first stake 15 above the loss limit
    ((0.002, 0.3, 0.05, 0.03), "no", 0),           # (0.3 - 0.03) + 0.03 is above 0.3
    ((0.333, 10, 10, 4.99), "no", 0),              # 15 * 0.333 = 4.995 rounds to 5.0
])
def test_sessions_that_end_before_the_first_spin(play, args, answer, calls):
    wheel = Script([])
    assert play(wheel, *args) == answer
    assert wheel.calls == calls


@pytest.mark.parametrize("args, numbers, answer", [
    # A first stake equal to the loss limit still plays; 0 then loses it all.
    ((1, 100, 10, 15), [0], "no"),
    # 9 pays back 31 on a stake of 15: exactly the goal of 16 is reached.
    ((1, 100, 16, 50), [9], "yes"),
    # The bankroll plays as 100.0, so 116 reaches the goal.
    ((1, 100.004, 16, 50), [9], "yes"),
    # 6 (net -6, a partial loss) then six times 1 (net +1) bring the balance
    # back to exactly 100: a new high, so the partial loss is forgotten and
    # the loss on 8 keeps step 1; 9 twice then reaches 116.
    ((1, 100, 16, 30), [6, 1, 1, 1, 1, 1, 1, 8, 9, 9], "yes"),
])
def test_scripted_sessions(play, args, numbers, answer):
    wheel = Script(numbers)
    assert play(wheel, *args) == answer
    assert wheel.calls == len(numbers)


# ---- sessions that cannot move ------------------------------------------------------

def smallest_moving_base_unit():
    """The least positive double whose largest step-1 return, 31 units,
    still rounds to 0.01."""
    low, high = 0.0, 0.001
    while math.nextafter(low, 1.0) < high:
        mid = (low + high) / 2
        if mid <= low or mid >= high:
            mid = math.nextafter(low, 1.0)
        if round(31 * mid, 2) > 0:
            high = mid
        else:
            low = mid
    return high


# Sessions that no spin can move: stakes and returns of 0 money, or lost in a
# huge balance.
STILL_SESSIONS = [
    (0, 100, 10, 50), (0.0, 100, 10, 50), (-0.0, 100, 10, 50), (0.0001, 100, 10, 50), (-0.0001, 100, 10, 50),
    (math.nextafter(smallest_moving_base_unit(), 0.0), 100, 0.01, 50),
    (1, 1e20 - 2 ** 30, 2 ** 40, 50),   # stakes and returns vanish in a huge balance
]


@pytest.mark.parametrize("args", STILL_SESSIONS)
@pytest.mark.parametrize("number", [0, 9, 36])
def test_a_session_no_spin_can_move_answers_no_after_its_first_spin(play, args, number):
    wheel = Script([number])
    assert play(wheel, *args) == "no"
    assert wheel.calls == 1


@pytest.mark.parametrize("args", STILL_SESSIONS)
@pytest.mark.parametrize("answer", [ValueError("jammed"), KeyboardInterrupt()])
def test_a_session_no_spin_can_move_meets_the_error_of_its_first_spin(play, args, answer):
    """The wheel's error reaches the caller unchanged instead of "no"."""
    wheel, theirs = Script([answer]), Script([answer])
    with pytest.raises(type(answer)) as mine:
        play(wheel, *args)
    assert mine.value is answer and wheel.calls == 1
    with pytest.raises(type(answer)):
        reference(theirs, *args)
    assert theirs.calls == 1


@pytest.mark.parametrize("args, spins", [
    ((smallest_moving_base_unit(), 100, 0.01, 50), True),   # returns of 0.01 on stakes of 0.0
    ((0.0004, 100, 0.05, 50), True),                         # stake 0.01, some returns 0.01
    ((0.001, 100, 0.1, 0.015), None),
    ((0, 100, 0, 50), False), ((0, 100, 10, -1), False),    # the loop tests still come first
])
def test_the_smallest_base_units_that_move_still_play(play, args, spins):
    mine, theirs = Wheel(5), Wheel(5)
    assert play(mine, *args) == reference(theirs, *args)
    assert mine.calls == theirs.calls
    if spins is not None:
        assert (mine.calls > 0) == spins


@pytest.mark.parametrize("name, replacement", [
    ("profit_brut_on_step", lambda result, step, color, mode: 100),   # every spin pays 100 units
    ("profit_on_double_street", lambda result, step: 100),            # reached through profit_brut_on_step
])
def test_a_session_that_only_seems_still_plays_the_betting_functions_it_reaches(play, monkeypatch, name,
                                                                                 replacement):
    """Stakes of round(15 * 0.0001, 2) = 0.0 and, by the model's own returns,
    nothing to win: that session could never move. With a replaced betting
    function every spin pays round(100 * 0.0001, 2) = 0.01, so the goal of 1
    is reached after 100 spins."""
    monkeypatch.setattr(Velmorin, name, replacement)
    mine, theirs = Wheel(draw=lambda rng: 0), Wheel(draw=lambda rng: 0)
    assert play(mine, 0.0001, 100, 1, 50) == "yes"
    assert mine.calls == 100
    assert reference(theirs, 0.0001, 100, 1, 50, model=Velmorin) == "yes" and theirs.calls == 100


# ---- native and generic paths ---------------------------------------------------------

@st.composite
def session_arguments(draw):
    """Arguments of sessions that play and end within a few hundred spins:
    goal and loss limit a bounded multiple of the base unit, in any number
    form."""
    base_unit = draw(st.one_of(st.sampled_from([1, 2, 5, 0.1, 0.2, 0.5, 0.333, 0.01, 0.002, 0]),
                               st.floats(0.001, 5, allow_nan=False), st.integers(1, 20)))
    scale = abs(base_unit) or 1

    def amount(low, high):
        return st.one_of(
            st.integers(int(low * scale), int(high * scale) + 1),
            st.floats(low * scale, high * scale, allow_nan=False),
            st.integers(int(low * scale * 100), int(high * scale * 100)).map(lambda k: k / 100),
            st.integers(int(low * scale * 1000), int(high * scale * 1000)).map(lambda k: k / 1000),
        )

    initial_balance = draw(st.one_of(amount(-50, 5000), st.integers(2 ** 52, 2 ** 53 + 50)))
    # Sessions that play (those that stop at once are in CASES).
    goal = draw(amount(2, 60))
    max_loss = draw(amount(30, 400))
    return base_unit, initial_balance, goal, max_loss


odd_answers = st.dictionaries(st.integers(0, 12), st.sampled_from([7.0, True, False, 36.0, 0.5, -0.0, 3 + 0j, None]),
                              max_size=3)


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(args=session_arguments(), seed=st.integers(0, 2 ** 32), answers=odd_answers)
def test_native_path_equals_generic_path_and_reference(monkeypatch, args, seed, answers):
    hooks = armed_hooks()
    outcomes = []
    for path in ("auto", "generic"):
        wheel = install(monkeypatch, Wheel(seed, answers))
        outcomes.append((outcome(lambda: hooks.session(Velmorin, *args, path)[0]), wheel.calls))
    theirs = Wheel(seed, answers)
    outcomes.append((outcome(lambda: reference(theirs, *args)), theirs.calls))
    assert outcomes[0] == outcomes[1] == outcomes[2]


def outcome(call):
    try:
        return ("value", call())
    except Exception as error:
        return ("error", type(error), str(error))


@pytest.mark.parametrize("answers, path", [
    ({}, "native"),
    ({3: 7.0, 5: 36.0, 6: 0.5}, "native"),          # exact floats classify natively
    ({4: True}, "handed over"),                     # a bool is not an exact int
    ({0: False}, "handed over"),
])
def test_native_path_hands_over_at_an_odd_wheel_answer(monkeypatch, answers, path):
    hooks = armed_hooks()
    args = (0.1, 100, 10, 50)
    wheel = install(monkeypatch, Wheel(11, answers))
    answer, taken, native_spins = hooks.session(Velmorin, *args, "auto")
    theirs = Wheel(11, answers)
    assert (answer, wheel.calls) == (reference(theirs, *args), theirs.calls)
    assert taken == path
    if path == "handed over":
        assert native_spins == min(answers) + 1 and wheel.calls > native_spins


@pytest.mark.parametrize("args, path", [
    ((1, 100, 10, 50), "native"),
    ((0.1, 100.0, 10, 50), "native"),
    ((1, 2 ** 53, 10, 50), "generic"),             # past the native path's money limit, 2^33
    ((1, 2 ** 33 - 100, 10, 50), "native"),
    ((1, 10 ** 20, 10, 50), "generic"),
    ((Fraction(1, 10), 100, 10, 50), "generic"),
    ((1, 100, 10, True), "generic"),
])
def test_path_taken_for_the_arguments(monkeypatch, args, path):
    hooks = armed_hooks()
    install(monkeypatch, Wheel(3))
    assert hooks.session(Velmorin, *args, "auto")[1] == path


def _remove_and_restore(name):
    entry = getattr(Velmorin, name)
    delattr(Velmorin, name)
    setattr(Velmorin, name, entry)


def _another_wheel_module():
    module = types.ModuleType("Percentages")
    module.spin_wheel = Velmorin.Percentages.spin_wheel
    return module


def _set_by_equal_key(name, value):
    key = "".join(list(name))  # equal to the name, but not the interned object
    assert key is not name
    vars(Velmorin)[key] = value


@pytest.mark.parametrize("change, path", [
    (lambda: setattr(Velmorin, "time", types.SimpleNamespace(sleep=None)), "native"),  # the live run's names
    (lambda: setattr(Velmorin, "Tavrinox", Velmorin.Tavrinox), "native"),
    (lambda: setattr(Velmorin, "some_new_name", 1), "native"),
    (lambda: setattr(Velmorin, "switch_color", lambda *a: a), "native"),  # the live run's, no session's
    (lambda: setattr(Velmorin, "calculate_step", Velmorin.calculate_step), "native"),  # the same object: no change
    (lambda: _remove_and_restore("calculate_step"), "native"),  # undone before the session
    (lambda: _remove_and_restore("Percentages"), "native"),
    (lambda: setattr(Velmorin, "Percentages", _another_wheel_module()), "generic"),
    (lambda: _set_by_equal_key("get_color", Velmorin.get_dozen), "generic"),
    (lambda: setattr(Velmorin, "bet_amount_on_dozen", lambda step: 1), "generic"),
])
def test_which_namespace_changes_leave_the_native_path(monkeypatch, change, path):
    """Only an entry a session may reach, holding another object when the
    session starts, leaves the native path; the rest of the namespace (host
    modules swapped by a dry run, say) and changes since undone leave it
    alone. (A key that is not a str ends it for good: test_simulator_fresh.)"""
    hooks = armed_hooks()
    install(monkeypatch, Wheel(3))
    change()  # undone after the test, order included (conftest)
    assert hooks.session(Velmorin, 1, 100, 10, 50, "auto")[1] == path


def test_the_native_path_comes_back_once_a_replaced_function_is_restored(monkeypatch):
    hooks = armed_hooks()
    install(monkeypatch, Wheel(3))
    own = Velmorin.profit_brut_on_step
    taken = []
    for entry in (own, lambda result, step, color, mode: own(result, step, color, mode), own):
        monkeypatch.setattr(Velmorin, "profit_brut_on_step", entry)
        taken.append(hooks.session(Velmorin, 1, 100, 10, 50, "auto")[1])
    assert taken == ["native", "generic", "native"]


def test_a_namespace_change_during_a_session_takes_effect_at_once(monkeypatch):
    """The wheel replaces profit_brut_on_step at its fifth call: that very
    spin's return already comes from the replacement (the session lasts at
    least seven spins: stakes of 15, 30, 45 ... before the loss limit)."""
    hooks = armed_hooks()
    args = (1, 1000, 200, 500)

    def patching_wheel(seed):
        wheel = Wheel(seed)

        def spin_wheel():
            if wheel.calls == 4:
                monkeypatch.setattr(Velmorin, "profit_brut_on_step", lambda result, step, color, mode: 17 * step)
            return wheel.spin_wheel()
        return wheel, types.SimpleNamespace(spin_wheel=spin_wheel)

    mine, host = patching_wheel(21)
    monkeypatch.setattr(Velmorin.Percentages, "spin_wheel", host.spin_wheel)
    answer, taken, native_spins = hooks.session(Velmorin, *args, "auto")
    assert (taken, native_spins) == ("handed over", 5)
    monkeypatch.undo()
    theirs, host = patching_wheel(21)
    expected = oracle_sim.velmorin_simulator(*args, percentages=host, model=Velmorin)
    monkeypatch.undo()
    assert (answer, mine.calls) == (expected, theirs.calls)


def test_replacing_profit_brut_on_step_changes_the_next_session(monkeypatch):
    args = (1, 100, 10, 50)
    before = Wheel(8)
    install(monkeypatch, before)
    assert Velmorin.Velmorin_Simulator(*args) == reference(Wheel(8), *args)
    calls = []

    def never_pays(result, step, color, mode):
        calls.append((result, step, color, mode))
        return 0

    monkeypatch.setattr(Velmorin, "profit_brut_on_step", never_pays)
    wheel = install(monkeypatch, Wheel(8))
    assert Velmorin.Velmorin_Simulator(*args) == "no"
    # Once per spin for the return, once more inside calculate_step (no spin
    # reaches a new high): every call is by name.
    assert len(calls) == 2 * wheel.calls > 0
    assert all(c[2:] == ("Red", "Agressive") for c in calls) and calls[0][1] == 1
    theirs = Wheel(8)
    assert reference(theirs, *args, model=Velmorin) == "no" and theirs.calls == wheel.calls


# ---- errors ---------------------------------------------------------------------------

class WheelBroke(Exception):
    pass


def test_a_wheel_error_ends_the_session(play):
    wheel = Wheel(4, {6: WheelBroke("jammed")})
    with pytest.raises(WheelBroke, match="jammed") as info:
        play(wheel, 0.1, 100, 50, 50)
    assert wheel.calls == 7
    names = [frame.name for frame in traceback.extract_tb(info.value.__traceback__)]
    assert names[-1] == "spin_wheel"
    if play.path == "module":
        assert names[-2] == "Velmorin.Velmorin_Simulator"


@pytest.mark.parametrize("args, error", [
    (("1", 100, 10, 50), TypeError),       # the first stake: "1" * 15 then round
    ((1, "100", 10, 50), TypeError),       # the first rounding
    ((1, 100, None, 50), TypeError),
    ((1, 100, 10, [50]), TypeError),
])
def test_non_numeric_arguments_fail_as_the_reference_does(play, args, error):
    wheel = Script([])
    with pytest.raises(error) as info:
        play(wheel, *args)
    with pytest.raises(error) as expected:
        reference(Script([]), *args)
    assert str(info.value) == str(expected.value)
    assert wheel.calls == 0


class TimeUp(Exception):
    pass


def session_under_alarm(play, handler, raises):
    """Velmorin_Simulator(1, 100, 10, 50) by `play`'s path, with SIGALRM
    handled by `handler` and fired 50 ms in; the session must end in `raises`."""
    previous = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        with pytest.raises(raises):
            if play.path == "module":
                Velmorin.Velmorin_Simulator(1, 100, 10, 50)
            else:
                armed_hooks().session(Velmorin, 1, 100, 10, 50, "auto" if play.path == "native" else "generic")
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


@pytest.mark.needs("setitimer")
def test_a_signal_interrupts_a_session_on_a_wheel_written_in_c(play, monkeypatch):
    """A wheel that always answers 15 (net 0 at step 1) never ends a session
    and runs no bytecode; a signal handler still gets to raise."""
    def time_up(signum, frame):
        raise TimeUp

    # Bounded, so that a missing signal check ends the session (StopIteration) instead of hanging the suite.
    monkeypatch.setattr(Velmorin.Percentages, "spin_wheel", itertools.repeat(15, 10 ** 7).__next__)
    session_under_alarm(play, time_up, TimeUp)


@pytest.mark.needs("setitimer")
def test_a_signal_handler_that_rebinds_the_wheel_module_is_followed_at_once(play, monkeypatch):
    """The handler runs at the session's signal check (the wheel is C code)
    and rebinds Percentages there: the very next spin is the new module's,
    so the old wheel was spun a whole number of check intervals (the check
    comes every 1024 spins, before the wheel is looked up)."""
    old_wheel = itertools.repeat(15, 10 ** 7)  # net 0 at step 1: only the wheel running dry ends the session
    new_host = types.ModuleType("Percentages")
    new_host.spin_wheel = itertools.repeat(15, 500).__next__  # then StopIteration ends the session
    rebound = []

    def rebind(signum, frame):
        if not rebound:
            rebound.append(True)
            monkeypatch.setattr(Velmorin, "Percentages", new_host)

    monkeypatch.setattr(Velmorin.Percentages, "spin_wheel", old_wheel.__next__)
    session_under_alarm(play, rebind, StopIteration)
    old_spins = 10 ** 7 - operator.length_hint(old_wheel)
    assert rebound and old_spins > 0
    assert old_spins % 1024 == 0, old_spins


def test_calculate_step_result_that_is_no_pair(monkeypatch):
    monkeypatch.setattr(Velmorin, "calculate_step", lambda *a: (1, 2, 3))
    install(monkeypatch, Wheel(0, {0: 0}))
    with pytest.raises(ValueError, match="too many values to unpack") as info:
        Velmorin.Velmorin_Simulator(1, 100, 10, 50)
    assert [f.name for f in traceback.extract_tb(info.value.__traceback__)][-1] == "Velmorin.Velmorin_Simulator"


def test_calling_forms():
    with pytest.raises(TypeError, match="Velmorin_Simulator"):
        Velmorin.Velmorin_Simulator(1, 100, 10)
    with pytest.raises(TypeError, match="Velmorin_Simulator"):
        Velmorin.Velmorin_Simulator(1, 100, 10, 50, goal=10)
    assert Velmorin.Velmorin_Simulator(max_loss=50, goal=0, initial_balance=100, base_unit=1) == "yes"
