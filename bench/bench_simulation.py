"""Time of one probability estimate (Velmorin_Percentage, 10000 sessions)
beside the pure-Python transcription of the same sessions, the module's
generic path and the floor: as many bare spin_wheel calls as the estimate
makes, in a Python loop.

Two wheels: a host-like one, a Python function around
random.Random(seed).randint(0, 36), whose cost dominates; and one written in
C, the __next__ of an itertools.cycle over pre-drawn numbers, which leaves
the plug-in's own cost per spin in view. Every run of a workload gets the
same wheel sequence, so all of them play the same sessions: the estimates
must agree, and the spin count of the floor is theirs.

The generic path is forced after all fast runs, by putting another wheel
module into the namespace.

Run: make bench   (or VELMORIN_BUILD_DIR=build/lib .venv/bin/python bench/bench_simulation.py)
Options: --repeat N (best of N for the fast path and the floor, taken in turns; default 5),
         --slow-repeat N (best of N for the generic path and the transcription, in turns; default 3),
         --workload NAME (only that workload; may be given more than once).
"""
import argparse
import itertools
import os
import pathlib
import random
import sys
import time
import types

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD_DIR = pathlib.Path(os.environ.get("VELMORIN_BUILD_DIR", ROOT / "build" / "lib"))
for path in (ROOT / "tests", ROOT / "hostsim", BUILD_DIR):
    sys.path.insert(0, str(path))

import oracle_sim  # noqa: E402
import Velmorin  # noqa: E402

SEED = 2024
# name: (base_unit, initial_balance, goal, max_loss)
WORKLOADS = {
    "base unit 0.1": (0.1, 100, 10, 50),
    "base unit 1": (1, 100, 10, 50),
    "fractional": (0.37, 123.45, 12.34, 56.78),
}
PREDRAWN = 1_000_003

# Targets: host-like wheel, fast <= 1.25 x floor; C-level wheel, fast >= 50 x
# and generic >= 3 x faster than the transcription.
HOST_FAST_OVER_FLOOR = 1.25
C_TRANSCRIPTION_OVER_FAST = 50.0
C_TRANSCRIPTION_OVER_GENERIC = 3.0


def host_like_wheel():
    randint = random.Random(SEED).randint

    def spin_wheel():
        return randint(0, 36)
    return spin_wheel


_predrawn = None


def c_level_wheel():
    global _predrawn
    if _predrawn is None:
        rng = random.Random(SEED)
        _predrawn = [rng.randint(0, 36) for _ in range(PREDRAWN)]
    wheel = itertools.cycle(_predrawn)
    for _ in _predrawn:  # the first round of a cycle also copies; leave it behind
        next(wheel)
    return wheel.__next__


WHEELS = {"host-like": host_like_wheel, "C-level": c_level_wheel}


def counted(spin):
    calls = [0]

    def spin_wheel():
        calls[0] += 1
        return spin()
    return spin_wheel, calls


def install(spin):
    Velmorin.Percentages.spin_wheel = spin


def estimate(args):
    return Velmorin.Velmorin_Percentage(*args, "bench", True)


def transcription(args):
    host = Velmorin.Percentages  # the wheel looked up on the host module at every spin, as the module does

    def simulator(*sim_args):
        return oracle_sim.velmorin_simulator(*sim_args, percentages=host)
    return oracle_sim.velmorin_percentage(*args, "bench", True, simulator=simulator)


def timed(make_wheel, run):
    """Time of one run on a fresh wheel, and the run's value."""
    install(make_wheel())
    start = time.perf_counter()
    value = run()
    return time.perf_counter() - start, value


def floor(make_wheel, spins):
    spin = make_wheel()
    start = time.perf_counter()
    for _ in range(spins):
        spin()
    return time.perf_counter() - start


def fast_and_floor(make_wheel, args, spins, repeat):
    """Best times of the fast path and of the floor, measured in turns so
    that a busy moment of the machine weighs on both alike."""
    best_fast = best_floor = None
    for _ in range(repeat):
        fast, value = timed(make_wheel, lambda: estimate(args))
        low = floor(make_wheel, spins)
        best_fast = fast if best_fast is None else min(best_fast, fast)
        best_floor = low if best_floor is None else min(best_floor, low)
    return best_fast, best_floor, value


def force_generic_path():
    """Another wheel module in the namespace (the wheels are installed on
    whichever it holds): no session may play natively while it is there."""
    Velmorin.Percentages = types.ModuleType("Percentages")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--slow-repeat", type=int, default=3)
    parser.add_argument("--workload", action="append", choices=list(WORKLOADS))
    options = parser.parse_args()
    workloads = {name: WORKLOADS[name] for name in (options.workload or WORKLOADS)}
    cases = [(wheel, name) for wheel in WHEELS for name in workloads]
    rows = {}
    for wheel, name in cases:
        args = workloads[name]
        spin, calls = counted(WHEELS[wheel]())
        install(spin)
        value = estimate(args)
        fast, low, fast_value = fast_and_floor(WHEELS[wheel], args, calls[0], options.repeat)
        assert fast_value == value, (wheel, name, fast_value, value)
        rows[wheel, name] = {"value": value, "spins": calls[0], "fast": fast, "floor": low}
    force_generic_path()
    for wheel, name in cases:
        generic, slow = generic_and_transcription(WHEELS[wheel], workloads[name], options.slow_repeat)
        for label, (t, value) in (("generic", generic), ("transcription", slow)):
            assert value == rows[wheel, name]["value"], (wheel, name, label, value)
            rows[wheel, name][label] = t
    report(rows, cases)


def generic_and_transcription(make_wheel, args, repeat):
    """Best times of the generic path and of the transcription, in turns
    like the fast path and the floor (the generic path once forced)."""
    best_generic = best_slow = None
    for _ in range(repeat):
        generic = timed(make_wheel, lambda: estimate(args))
        slow = timed(make_wheel, lambda: transcription(args))
        best_generic = generic if best_generic is None else min(best_generic, generic)
        best_slow = slow if best_slow is None else min(best_slow, slow)
    return best_generic, best_slow


def report(rows, cases):
    print("Velmorin_Percentage, 10000 sessions per estimate; times in seconds (best of the runs)")
    head = (f"{'wheel':<10} {'workload':<14} {'estimate':>8} {'spins':>8} {'floor':>8} {'fast':>8} {'generic':>8}"
            f" {'transcr.':>8} | {'fast/floor':>10} {'tr./fast':>9} {'tr./gen.':>9} {'ns/spin':>8}")
    print(head)
    print("-" * len(head))
    verdicts = []
    for wheel, name in cases:
        r = rows[wheel, name]
        over_floor = r["fast"] / r["floor"]
        speedup = r["transcription"] / r["fast"]
        generic_speedup = r["transcription"] / r["generic"]
        own_ns = (r["fast"] - r["floor"]) / r["spins"] * 1e9
        print(f"{wheel:<10} {name:<14} {r['value']:>8.2f} {r['spins']:>8} {r['floor']:>8.3f} {r['fast']:>8.3f}"
              f" {r['generic']:>8.3f} {r['transcription']:>8.3f} | {over_floor:>10.2f} {speedup:>9.1f}"
              f" {generic_speedup:>9.1f} {own_ns:>8.0f}")
        if wheel == "host-like":
            verdicts.append((f"{wheel}, {name}: fast {over_floor:.2f} x floor",
                             over_floor <= HOST_FAST_OVER_FLOOR, f"<= {HOST_FAST_OVER_FLOOR}"))
        else:
            verdicts.append((f"{wheel}, {name}: fast {speedup:.1f} x faster than the transcription",
                             speedup >= C_TRANSCRIPTION_OVER_FAST, f">= {C_TRANSCRIPTION_OVER_FAST:g}"))
            verdicts.append((f"{wheel}, {name}: generic {generic_speedup:.1f} x faster than the transcription",
                             generic_speedup >= C_TRANSCRIPTION_OVER_GENERIC, f">= {C_TRANSCRIPTION_OVER_GENERIC:g}"))
    print()
    print("ns/spin: the fast path's own cost per spin above the floor")
    for text, met, target in verdicts:
        print(f"{'met ' if met else 'MISSED'} {text} (target {target})")


if __name__ == "__main__":
    main()
