"""The published simulator in a fresh interpreter, where its namespace is as
initialisation left it, so it plays by its native path; then the same
sessions once an entry has been removed and put back, which leaves it the
generic path for good. Both against the reference, wheel call for wheel call."""
import json
import subprocess
import sys
import textwrap

import oracle_sim
from conftest import subprocess_env
from sim_support import SESSION_CASES, Wheel, random_sessions

CHILD = textwrap.dedent("""
    import json
    import Velmorin
    from sim_support import SESSION_CASES, Wheel, random_sessions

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
    step = Velmorin.calculate_step
    del Velmorin.calculate_step
    Velmorin.calculate_step = step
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
    proc = subprocess.run([sys.executable, "-c", CHILD], env=subprocess_env(), capture_output=True, text=True,
                          timeout=300)
    assert proc.returncode == 0, proc.stderr
    played = json.loads(proc.stdout)
    expected = reference_sessions()
    assert sum(calls for _, calls in expected) > 1000
    for path in ("native", "generic"):
        mismatches = [(i, got, want) for i, (got, want) in enumerate(zip(played[path], expected)) if got != want]
        assert len(played[path]) == len(expected) and not mismatches, (path, mismatches[:5])
