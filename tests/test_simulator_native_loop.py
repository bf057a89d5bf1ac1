"""The native session loop where it leaves its common path: steps past those
whose money it keeps, amounts past the range it books in cents (where it
hands the session over to the generic path), balances equal to the high in
cents but not as floats, and a wheel entry that changes while the session
spins. Each against the generic path and the reference on the same wheel:
same answer, same wheel calls, and the path taken."""
import json
import textwrap
import types

import pytest

import oracle_sim
import Velmorin
from support.child import run_python, subprocess_env
from support.sim_support import Script, Wheel, armed_hooks, install


def reference(wheel, *args):
    return oracle_sim.velmorin_simulator(*args, percentages=wheel)


def both_paths(monkeypatch, make_wheel, args):
    """(answer, calls, path taken) by the native path, then by the generic one."""
    hooks = armed_hooks()
    out = []
    for path in ("auto", "generic"):
        wheel = install(monkeypatch, make_wheel())
        answer, taken, _ = hooks.session(Velmorin, *args, path)
        out.append((answer, wheel.calls, taken))
    return out


ZEROS = [0] * 80


@pytest.mark.parametrize("args, numbers, path", [
    # Every zero raises the step by one: past step 63 on floats and on ints.
    ((0.01, 100, 10, 400), ZEROS + [9] * 40, "handed over"),
    ((1, 10 ** 5, 10, 40000), ZEROS + [9] * 40, "handed over"),
    # A return of 9.3e9 at step 3, past the range of the cent bookings.
    ((1e8, 5e9, 1e9, 9.5e9), [0, 0, 9, 9, 9, 9], "handed over"),
    ((10 ** 8, 5 * 10 ** 9, 10 ** 9, 95 * 10 ** 8), [0, 0, 9, 9, 9, 9], "handed over"),
    # A stake of 3.6e9 at step 6 and a loss limit past the range: still
    # within what the loop books in cents.
    ((4e7, 2e9, 5e8, 9e9), [0, 0, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9], "native"),
    # Bankroll past it before the first spin.
    ((0.1, 1e10, 10, 50), [9] * 10, "generic"),
    # Balances equal to the high in cents: 0.1 + 0.2 above a high of 0.3 as a
    # float (a new high); balances below their high as floats, the second
    # one at a step the tie would have reset.
    ((0.2 / 15, 0.3, 0.05, 0.25), [15, 0, 15, 24, 15, 0, 0, 9, 9], "native"),
    ((0.7 / 15, 0.1, 1.0, 5.0), [15, 13, 6, 17, 30, 3], "native"),
    ((0.1 / 15, 0.1, 1.0, 5.0), [6, 6, 6, 14, 26, 14, 36, 3, 33, 1, 28, 15, 3, 9, 34, 30, 31, 8, 20, 17, 26, 30, 23,
                                 15, 26, 21, 2, 4, 31, 6, 19, 33, 8, 9, 19, 21, 27], "native"),
    # A booking that comes to 0 exactly.
    ((0.1, 1.5, 1, 10), [0, 9, 0, 9, 9, 9, 9], "native"),
], ids=repr)
def test_sessions_off_the_common_path(monkeypatch, args, numbers, path):
    native, generic = both_paths(monkeypatch, lambda: Script(numbers), args)
    theirs = Script(numbers)
    assert native[:2] == generic[:2] == (reference(theirs, *args), theirs.calls)
    assert native[2] == path and generic[2] == "generic"


def rebinding_wheel(seed, at, change):
    """A wheel whose call number `at` applies change(Percentages, other) to the
    host module, `other` being a second wheel; both count into one Wheel."""
    wheel = Wheel(seed)

    def spin_wheel():
        if wheel.calls == at:
            change(Velmorin.Percentages, other)
        return wheel.spin_wheel()

    def other():
        wheel.calls += 100  # marks the calls that reached the second wheel
        return wheel.spin_wheel() * 0 + 9
    return wheel, spin_wheel


def _replace(host, other):
    host.spin_wheel = other


def _delete(host, other):
    del host.spin_wheel


def _clear_and_restore(host, other):
    saved = dict(vars(host))
    vars(host).clear()
    vars(host).update(saved, spin_wheel=other)


@pytest.mark.parametrize("change, error", [(_replace, None), (_delete, AttributeError),
                                           (_clear_and_restore, None)])
def test_the_wheel_entry_is_read_again_once_touched(monkeypatch, change, error):
    """The native loop keeps the wheel module's spin_wheel entry only while
    nothing touches it: from the spin after the change on, the new entry (or
    its absence) is what the session meets, as by the reference."""
    hooks = armed_hooks()
    args = (0.1, 100, 10, 50)
    outcomes = []
    for run in ("native", "reference"):
        monkeypatch.setattr(Velmorin.Percentages, "spin_wheel", Velmorin.Percentages.spin_wheel)
        wheel, spin = rebinding_wheel(5, 3, change)
        Velmorin.Percentages.spin_wheel = spin
        try:
            if run == "native":
                answer, taken, _ = hooks.session(Velmorin, *args, "auto")
                assert taken == "native"
            else:
                answer = reference(Velmorin.Percentages, *args)
            outcomes.append((answer, wheel.calls))
        except AttributeError as exc:
            outcomes.append((type(exc), str(exc), wheel.calls))
        monkeypatch.undo()
    assert outcomes[0] == outcomes[1]
    assert (outcomes[0][0] is AttributeError) == (error is AttributeError)
    if error is None:
        assert outcomes[0][1] > 100  # the second wheel was reached


class _ShadowKey:
    """Hashes like "spin_wheel"; equals it once `equal` is set, with no
    event of the dict that holds it."""
    equal = False

    def __hash__(self):
        return hash("spin_wheel")

    def __eq__(self, other):
        return self.equal and other == "spin_wheel"


def _lazy_class(host, other):
    """The lazy-module idiom: the module's class becomes a ModuleType
    subclass whose spin_wheel is a property (no dict event)."""
    host.__class__ = type("LazyModule", (types.ModuleType,), {"spin_wheel": property(lambda self: other)})


def _shadowing_key(host, other):
    """A key ahead of spin_wheel in the dict's probe order, holding the
    second wheel; it starts to equal the name two calls later."""
    namespace, key = vars(host), _ShadowKey()
    own = namespace.pop("spin_wheel")
    namespace[key] = other
    namespace["spin_wheel"] = own
    return lambda: setattr(key, "equal", True)


def later_changing_wheel(seed, at, change):
    """rebinding_wheel, and the later step a change may return, applied two
    calls after it."""
    later = []
    wheel, spin = rebinding_wheel(seed, at, lambda host, other: later.append(change(host, other)))

    def spin_wheel():
        if wheel.calls == at + 2 and later and later[0]:
            later.pop()()
        return spin()
    return wheel, spin_wheel


def _restore_wheel_module(host):
    host.__class__ = types.ModuleType
    for key in [key for key in vars(host) if not isinstance(key, str)]:
        del vars(host)[key]


@pytest.mark.parametrize("change", [_lazy_class, _shadowing_key])
@pytest.mark.parametrize("play", ["session", "estimate after a session"])
def test_a_wheel_attribute_changed_without_an_event_is_followed(monkeypatch, change, play):
    """spin_wheel as a fresh attribute lookup finds it, at every spin: after
    the module's class is swapped, or once a key that is not a str comes to
    equal the name."""
    hooks = armed_hooks()
    host = Velmorin.Percentages
    outcomes = []
    for run in ("native", "reference"):
        monkeypatch.setattr(host, "spin_wheel", host.spin_wheel)
        warm_up, spin = rebinding_wheel(1, -1, None)
        host.spin_wheel = spin
        wheel, spin = later_changing_wheel(5, 1, change)
        try:
            if run == "native":
                assert hooks.session(Velmorin, 1, 100, 10, 50, "auto")[1] == "native"
                host.spin_wheel = spin
                if play == "session":
                    answer = hooks.session(Velmorin, 1, 100, 20, 50, "auto")[0]
                else:
                    answer = Velmorin.Velmorin_Percentage(1, 100, 20, 50, "u", True)
            else:
                reference(host, 1, 100, 10, 50)
                host.spin_wheel = spin
                if play == "session":
                    answer = reference(host, 1, 100, 20, 50)
                else:
                    answer = oracle_sim.velmorin_percentage(1, 100, 20, 50, "u", True,
                                                            simulator=lambda *a: reference(host, *a))
        finally:
            _restore_wheel_module(host)
            monkeypatch.undo()
        outcomes.append((answer, warm_up.calls, wheel.calls))
    assert outcomes[0] == outcomes[1]
    assert outcomes[0][2] > 100  # the second wheel was reached


class _Number(int):
    """A wheel number that notes, when it is freed, how many spins there were."""
    freed = []

    def __del__(self):
        _Number.freed.append((int(self), _Number.wheel.calls))


@pytest.mark.parametrize("path", ["auto", "generic", "module"])
def test_a_wheel_number_lives_as_long_as_the_loops_variable(monkeypatch, path):
    """Each number is freed when the next spin's number replaces it, the
    last one when the session ends: a finalizer sees the same wheel state
    on every path as in the reference."""
    hooks = armed_hooks()
    freed = []
    for run in (path, "reference"):
        wheel = Wheel(8, draw=lambda rng: _Number(rng.randrange(37)))
        _Number.wheel, _Number.freed = wheel, []
        if run == "reference":
            reference(wheel, 0.1, 100, 10, 50)
        else:
            install(monkeypatch, wheel)
            if run == "module":
                Velmorin.Velmorin_Simulator(0.1, 100, 10, 50)
            else:
                hooks.session(Velmorin, 0.1, 100, 10, 50, run)
        freed.append(_Number.freed)
    assert freed[0] == freed[1] and len(freed[1]) > 10


def test_an_estimate_follows_a_wheel_entry_changed_between_its_sessions(monkeypatch):
    """Velmorin_Percentage plays its sessions from one set-up: a wheel entry
    replaced during a session is what the next spin, and every later
    session, calls."""
    calls = {"first": 0, "second": 0}

    def second():
        calls["second"] += 1
        return 0  # every session then ends in a loss

    def first():
        calls["first"] += 1
        if calls["first"] == 50:
            Velmorin.Percentages.spin_wheel = second
        return 9

    monkeypatch.setattr(Velmorin.Percentages, "spin_wheel", first)
    expected_host = types.SimpleNamespace()
    seen = {"first": 0, "second": 0}

    def ref_second():
        seen["second"] += 1
        return 0

    def ref_first():
        seen["first"] += 1
        if seen["first"] == 50:
            expected_host.spin_wheel = ref_second
        return 9
    expected_host.spin_wheel = ref_first
    expected = oracle_sim.velmorin_percentage(
        0.1, 100, 10, 50, "u", True,
        simulator=lambda *a: oracle_sim.velmorin_simulator(*a, percentages=expected_host))
    assert Velmorin.Velmorin_Percentage(0.1, 100, 10, 50, "u", True) == expected
    assert calls == seen and calls["second"] > 0


def _setattr(name, fn):
    setattr(Velmorin, name, fn)


def _dict_update(name, fn):
    vars(Velmorin).update({name: fn})


def _pop_and_add(name, fn):
    namespace = vars(Velmorin)
    namespace.pop(name)
    namespace[name] = fn


def _clear_and_refill(name, fn):
    namespace = vars(Velmorin)
    saved = dict(namespace)
    namespace.clear()
    namespace.update(saved)
    namespace[name] = fn


@pytest.mark.parametrize("change", [_setattr, _dict_update, _pop_and_add, _clear_and_refill])
def test_a_name_looked_up_before_is_looked_up_again_after_a_change(monkeypatch, change):
    """Functions reach one another by name at each call: what an earlier
    call found is not what a later one gets once the entry has changed,
    however the namespace was changed."""
    for name, value in list(vars(Velmorin).items()):
        monkeypatch.setitem(vars(Velmorin), name, value)  # all restored afterwards
    assert Velmorin.profit_net_on_step(9, 1, "Red", "Agressive") == 16
    change("bet_amount_on_color", lambda step, mode: 100 * step)
    assert Velmorin.profit_net_on_step(9, 1, "Red", "Agressive") == 200 + 9 + 6 - 107  # colour, column, streets; stake 100 + 2 + 3 + 2
    del Velmorin.bet_amount_on_color
    with pytest.raises(NameError, match="bet_amount_on_color"):
        Velmorin.profit_net_on_step(9, 1, "Red", "Agressive")


ESTIMATES_CHILD = textwrap.dedent("""
    import json
    import Velmorin, oracle, oracle_sim
    from support.sim_support import Wheel

    class Patching(Wheel):
        # At call `at` the namespace gets another calculate_step (the
        # reference's own, a Python function); at call `back` its own again.
        def __init__(self, seed, answers, at, back):
            super().__init__(seed, answers)
            self.at, self.back, self.own = at, back, Velmorin.calculate_step

        def spin_wheel(self):
            if self.calls == self.at:
                Velmorin.calculate_step = oracle.calculate_step
            if self.calls == self.back:
                Velmorin.calculate_step = self.own
            return super().spin_wheel()

    def estimate(args, make_wheel):
        wheel = make_wheel()
        Velmorin.Percentages.spin_wheel = wheel.spin_wheel
        try:
            return [Velmorin.Velmorin_Percentage(*args, "u", True), wheel.calls]
        except Exception as error:
            return [type(error).__name__, str(error), wheel.calls]

    def reference(args, make_wheel):
        wheel = make_wheel()
        try:
            value = oracle_sim.velmorin_percentage(*args, "u", True, simulator=lambda *a:
                oracle_sim.velmorin_simulator(*a, percentages=wheel, model=Velmorin))
            return [value, wheel.calls]
        except Exception as error:
            return [type(error).__name__, str(error), wheel.calls]

    out = []
    for args, answers, at, back in json.loads(CASES):
        answers = {int(k): v for k, v in answers.items()}
        if "raise" in answers.values():
            answers = {k: (ValueError("jammed") if v == "raise" else v) for k, v in answers.items()}
        make = lambda: Patching(3, answers, at, back)
        out.append([estimate(args, make), reference(args, make)])
    print(json.dumps(out))
""")

ESTIMATE_CASES = [
    # Sessions handed over in the middle of the run, the run going on after.
    ((0.1, 100, 10, 50), {7: True, 500: 7.0, 4000: False, 9000: 0.5}, -1, -1),
    ((1, 100, 10, 50), {5: True, 6: None, 20000: True}, -1, -1),
    # The namespace changed during a session, and back again later.
    ((0.5, 100.0, 20.0, 50.0), {}, 300, 20000),
    ((0.3, 99.99, 12.5, 40.25), {100: True}, 50, 60),
    # An error ends the estimate.
    ((0.1, 100, 10, 50), {12345: "raise"}, -1, -1),
]


def test_estimates_in_a_fresh_interpreter_match_the_reference():
    """In a fresh interpreter the estimate plays its sessions natively, one
    after another in one run: sessions that leave the fast loop, a namespace
    that changes and comes back, an error, all as the reference has them."""
    env = subprocess_env()
    env["CASES"] = json.dumps(ESTIMATE_CASES)
    code = "import os; CASES = os.environ['CASES']\n" + ESTIMATES_CHILD
    proc = run_python(code, env=env, timeout=300)
    assert proc.returncode == 0, proc.stderr
    for case, (mine, theirs) in zip(ESTIMATE_CASES, json.loads(proc.stdout)):
        assert mine == theirs, case
    assert len(json.loads(proc.stdout)) == len(ESTIMATE_CASES)
