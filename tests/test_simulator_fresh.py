"""The published simulator in a fresh interpreter, where its namespace is as
initialisation left it, so it plays by its native path; then the same
sessions once the namespace holds another wheel module, which leaves it the
generic path. Both against the reference, wheel call for wheel call."""
import json
import textwrap


import oracle_sim
from support.child import run_python, subprocess_env
from support.modules import native_hooks
from support.sim_support import SESSION_CASES, Wheel, random_sessions

CHILD = textwrap.dedent("""
    import json, types
    import Velmorin
    from support.sim_support import SESSION_CASES, Wheel, random_sessions

    def sessions():
        out = []
        for args, answers in [(a, {}) for a in SESSION_CASES] + random_sessions(300, 7):
            wheel = Wheel(len(out), answers)
            Velmorin.Percentages.spin_wheel = wheel.spin_wheel
            out.append([Velmorin.Velmorin_Simulator(*args), wheel.calls])
        wheel = Wheel(99)
        Velmorin.Percentages.spin_wheel = wheel.spin_wheel
        out.append([Velmorin.Velmorin_Percentage(1, 100, 5, 30, "user", True), wheel.calls])
        return out

    native = sessions()
    # Another wheel module in the namespace: no session may play natively now.
    Velmorin.Percentages = types.ModuleType("Percentages")
    print(json.dumps({"native": native, "generic": sessions()}))
""")


def reference_sessions():
    out = []
    for args, answers in [(a, {}) for a in SESSION_CASES] + random_sessions(300, 7):
        wheel = Wheel(len(out), answers)
        out.append([oracle_sim.velmorin_simulator(*args, percentages=wheel), wheel.calls])
    wheel = Wheel(99)
    estimate = oracle_sim.velmorin_percentage(
        1, 100, 5, 30, "user", True, simulator=lambda *a: oracle_sim.velmorin_simulator(*a, percentages=wheel))
    out.append([estimate, wheel.calls])
    return out


def test_native_and_generic_paths_of_the_published_simulator_match_the_reference():
    proc = run_python(CHILD, timeout=300)
    assert proc.returncode == 0, proc.stderr
    played = json.loads(proc.stdout)
    expected = reference_sessions()
    assert sum(calls for _, calls in expected) > 1000
    for path in ("native", "generic"):
        mismatches = [(i, got, want) for i, (got, want) in enumerate(zip(played[path], expected)) if got != want]
        assert len(played[path]) == len(expected) and not mismatches, (path, mismatches[:5])


ROUND_REPLACED_CHILD = textwrap.dedent("""
    import builtins, json
    real_round = builtins.round
    calls = [0]

    def counting_round(number, ndigits=None):
        calls[0] += 1
        return real_round(number, ndigits)

    builtins.round = counting_round  # before the import, which fixes round for good
    import Velmorin
    import oracle_sim
    from support.sim_support import SESSION_CASES, Wheel

    out = []
    for run in ("module", "reference"):
        calls[0] = 0
        answers = []
        for index, args in enumerate(SESSION_CASES):
            wheel = Wheel(index)
            if run == "module":
                Velmorin.Percentages.spin_wheel = wheel.spin_wheel
                answers.append([Velmorin.Velmorin_Simulator(*args), wheel.calls])
            else:
                answers.append([oracle_sim.velmorin_simulator(*args, percentages=wheel), wheel.calls])
        out.append({"answers": answers, "roundings": calls[0]})
    print(json.dumps(out))
""")


def test_a_round_replaced_before_the_import_does_every_rounding():
    """The module keeps the round it found at initialisation; when that is
    not the runtime's own, no session takes the native path and each rounding
    is a call of it: as many as the reference makes, with the same results."""
    proc = run_python(ROUND_REPLACED_CHILD, timeout=300)
    assert proc.returncode == 0, proc.stderr
    module, reference = json.loads(proc.stdout)
    assert module["answers"] == reference["answers"]
    assert module["roundings"] == reference["roundings"] > 1000


NON_STR_KEY_CHILD = textwrap.dedent("""
    import json
    import Velmorin, _velmorin_native as hooks
    import Percentages

    def path():
        return hooks.session(Velmorin, 1, 100, 10, 50, "auto")[1]

    taken = [path()]  # the watch as initialisation started it
    vars(Velmorin)[1.5] = "odd"  # a key that is not a str could shadow a name
    taken.append(path())
    del vars(Velmorin)[1.5]
    taken.append(path())  # and the native path stays gone
    print(json.dumps(taken))
""")


def test_a_key_that_is_not_a_str_ends_the_native_path_for_good():
    """In a child interpreter: the namespace stays as the suite left it."""
    native_hooks()
    proc = run_python(NON_STR_KEY_CHILD, timeout=300)
    assert proc.returncode == 0, proc.stderr
    assert json.loads(proc.stdout) == ["native", "generic", "generic"]


LOST_WATCH_CHILD = textwrap.dedent("""
    import Velmorin
    calls = []
    Velmorin.Percentages.spin_wheel = lambda: calls.append(1) or 0
    vars(Velmorin)[1.5] = "odd"  # the namespace watch is lost for good
    print(Velmorin.Velmorin_Simulator(0, 100, 10, 50), len(calls))
    Velmorin.profit_brut_on_step = lambda result, step, color, mode: 100
    print(Velmorin.Velmorin_Simulator(0.0001, 100, 1, 50), len(calls))
""")


def test_a_session_that_cannot_move_is_still_known_once_the_watch_is_lost():
    """The namespace is then looked at entry by entry: the published betting
    functions still prove that no spin can move a session, a replaced one
    makes it play."""
    proc = run_python(LOST_WATCH_CHILD)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["no 1", "yes 101"]


SHADOW_CLASS = """
    class Shadow:
        # A key that hashes like `name` and, once `equal` is set, equals
        # it (or, once `raising` is, raises): a change no dict event tells.
        equal = raising = False

        def __init__(self, name):
            self.name = name

        def __hash__(self):
            return hash(self.name)

        def __eq__(self, other):
            if Shadow.raising:
                raise LookupError("shadow")
            return Shadow.equal and other == self.name
"""

PLANTED_KEY_PERCENTAGES = textwrap.dedent(SHADOW_CLASS) + textwrap.dedent("""
    import sys, types

    def spin_wheel():
        return 0  # every spin a loss: calculate_step is looked up at each

    # Plants a shadow of calculate_step into the plug-in's namespace while it
    # initialises (the import machinery's frame holds the module), before
    # its functions are published and its namespace watched.
    frame = sys._getframe()
    while frame:
        module = frame.f_locals.get("module")
        if isinstance(module, types.ModuleType) and module.__name__ == "Velmorin":
            vars(module)[Shadow("calculate_step")] = "shadow"
            break
        frame = frame.f_back
    else:
        raise AssertionError("the plug-in's module was not found")
""")

PLANTED_KEY_CHILD = textwrap.dedent("""
    import Velmorin, Percentages

    def outcome(call):
        try:
            return repr(call())
        except Exception as error:
            return f"{type(error).__name__}: {error}"

    Percentages.Shadow.raising = True
    print(outcome(lambda: vars(Velmorin)["calculate_step"]))
    print(outcome(lambda: Velmorin.Velmorin_Simulator(1, 100, 10, 50)))
""")


def test_a_key_planted_before_the_watch_starts_keeps_the_native_path_off(tmp_path):
    """A key that is not a str, put into the namespace during the import,
    is found when the watch starts: the session looks its names up as
    Python would, and meets the key's error."""
    (tmp_path / "Percentages.py").write_text(PLANTED_KEY_PERCENTAGES)
    proc = run_python(PLANTED_KEY_CHILD, env=subprocess_env(tmp_path))
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["LookupError: shadow"] * 2


SHADOWED_NAME_CHILD = textwrap.dedent(SHADOW_CLASS) + textwrap.dedent("""
    import Velmorin

    namespace = vars(Velmorin)
    key = Shadow("bet_amount_on_color")
    own = namespace.pop("bet_amount_on_color")
    namespace[key] = lambda step, mode: 100 * step  # ahead of the name in the dict's probe order
    namespace["bet_amount_on_color"] = own
    answers = [Velmorin.profit_net_on_step(9, 1, "Red", "Agressive")]
    Shadow.equal = True  # no dict event: the name now finds the key's entry
    answers.append(namespace["bet_amount_on_color"] is own)
    answers.append(Velmorin.profit_net_on_step(9, 1, "Red", "Agressive"))
    print(answers)
""")


def test_a_key_that_is_not_a_str_ends_the_keeping_of_lookups():
    """What a name found is kept only while every key of the namespace is a
    str: a key that later starts to equal the name takes over at once."""
    proc = run_python(SHADOWED_NAME_CHILD)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == str([16, False, 200 + 9 + 6 - 107])
