"""Cost of the probability estimate (Velmorin_Percentage, 10000 sessions)
against the physical limit: the wheel calls it has to make.

By contract every simulated spin is one call of the host's
Percentages.spin_wheel, so the floor of an estimate is the same number of
wheel calls made from C, with no Python loop around them:
    collections.deque(itertools.starmap(wheel, itertools.repeat((), n)), maxlen=0)
Everything above that floor is the module's own cost.

Two wheels: a host-like one, a Python function around
random.Random(seed).randint(0, 36), whose cost dominates; and one written in
C, the __next__ of an itertools.cycle over pre-drawn numbers, which leaves
the module's own cost per spin in view. Every run of a workload gets the
same wheel sequence, so all runs play the same sessions: their estimates must
agree, and the spin count of the floor is theirs.

Per wheel and workload it reports:
  * floor and estimate (best of --repeat, taken in turns so that a busy
    moment of the machine weighs on both alike), their ratio, and the own
    cost a spin, (estimate - floor) / spins;
  * the cost a session of sessions that end before their first spin (the
    workload with a loss limit of 0: the set-up and the loop test only);
  * the generic path (forced after all fast runs by putting another wheel
    module into the namespace) beside the pure-Python transcription of the
    same sessions (best of --slow-repeat, in turns).

Targets, checked on every workload:
  * host-like wheel: estimate <= 1.10 x floor;
  * C-level wheel: own cost <= 15 ns a spin;
  * C-level wheel: generic path >= 4 x faster than the transcription.
The exit status is 1 when one is missed. The last lines give one verdict
a target: `verdict: <target>: met|missed (<figure>; target <bound>)`.

Run: make bench   (or VELMORIN_BUILD_DIR=build/lib .venv/bin/python bench/bench_simulation.py)
Options: --repeat N (default 7), --slow-repeat N (default 3),
         --workload NAME (only that workload; may be given more than once),
         --no-generic (leave out the generic path and the transcription).
"""
import argparse
import collections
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
    "0.1/100/10/50": (0.1, 100, 10, 50),
    "1/100/10/50": (1, 100, 10, 50),
    "0.5/100.0/20.0/50.0": (0.5, 100.0, 20.0, 50.0),
    "0.3/99.99/12.5/40.25": (0.3, 99.99, 12.5, 40.25),
}
SESSIONS = 10000
PREDRAWN = 1_000_003

HOST_ESTIMATE_OVER_FLOOR = 1.10
C_OWN_NS_PER_SPIN = 15.0
C_TRANSCRIPTION_OVER_GENERIC = 4.0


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
    """The same number of wheel calls, made from C."""
    spin = make_wheel()
    calls = itertools.starmap(spin, itertools.repeat((), spins))
    start = time.perf_counter()
    collections.deque(calls, maxlen=0)
    return time.perf_counter() - start


def best(pairs):
    """The lowest time of (time, value) pairs, with its value."""
    return min(pairs, key=lambda pair: pair[0])


def fast_and_floor(make_wheel, args, spins, repeat):
    estimates, floors = [], []
    for _ in range(repeat):
        estimates.append(timed(make_wheel, lambda: estimate(args)))
        floors.append(floor(make_wheel, spins))
    return best(estimates), min(floors)


def session_cost(make_wheel, args, repeat):
    """Seconds a session of sessions that end before their first spin: the
    workload with no loss allowed, so the first loop test fails."""
    no_loss = (*args[:3], 0)
    runs = [timed(make_wheel, lambda: estimate(no_loss)) for _ in range(repeat)]
    t, value = best(runs)
    assert value == 0.0, (args, value)
    return t / SESSIONS


def force_generic_path():
    """Another wheel module in the namespace (the wheels are installed on
    whichever it holds): no session may play natively while it is there."""
    Velmorin.Percentages = types.ModuleType("Percentages")


def generic_and_transcription(make_wheel, args, repeat):
    generics, slows = [], []
    for _ in range(repeat):
        generics.append(timed(make_wheel, lambda: estimate(args)))
        slows.append(timed(make_wheel, lambda: transcription(args)))
    return best(generics), best(slows)


def measure(workloads, options):
    cases = [(wheel, name) for wheel in WHEELS for name in workloads]
    rows = {}
    for wheel, name in cases:
        args = workloads[name]
        spin, calls = counted(WHEELS[wheel]())
        install(spin)
        value = estimate(args)
        (fast, fast_value), low = fast_and_floor(WHEELS[wheel], args, calls[0], options.repeat)
        assert fast_value == value, (wheel, name, fast_value, value)
        rows[wheel, name] = {"value": value, "spins": calls[0], "fast": fast, "floor": low,
                             "session": session_cost(WHEELS[wheel], args, options.repeat)}
    if options.generic:
        force_generic_path()
        for wheel, name in cases:
            generic, slow = generic_and_transcription(WHEELS[wheel], workloads[name], options.slow_repeat)
            for label, (t, value) in (("generic", generic), ("transcription", slow)):
                assert value == rows[wheel, name]["value"], (wheel, name, label, value)
                rows[wheel, name][label] = t
    return cases, rows


def report(rows, cases):
    """Prints the table; returns the verdicts, (target, figure, met, bound)
    each."""
    print(f"Velmorin_Percentage, {SESSIONS} sessions per estimate; times in seconds, best of the runs")
    head = (f"{'wheel':<9} {'workload':<20} {'estimate':>8} {'spins':>7} {'floor':>7} {'fast':>7}"
            f" {'generic':>7} {'transcr.':>8} | {'fast/floor':>10} {'own ns/spin':>11} {'ns/session':>10}"
            f" {'tr./gen.':>8}")
    print(head)
    print("-" * len(head))
    verdicts = []
    for wheel, name in cases:
        r = rows[wheel, name]
        over_floor = r["fast"] / r["floor"]
        own_ns = (r["fast"] - r["floor"]) / r["spins"] * 1e9
        generic_speedup = r["transcription"] / r["generic"] if "generic" in r else None
        print(f"{wheel:<9} {name:<20} {r['value']:>8.2f} {r['spins']:>7} {r['floor']:>7.4f} {r['fast']:>7.4f}"
              f" {r.get('generic', float('nan')):>7.3f} {r.get('transcription', float('nan')):>8.3f} |"
              f" {over_floor:>10.3f} {own_ns:>11.1f} {r['session'] * 1e9:>10.0f}"
              f" {generic_speedup if generic_speedup else float('nan'):>8.2f}")
        if wheel == "host-like":
            verdicts.append((f"host-like wheel, {name}, estimate over floor", f"{over_floor:.3f} x",
                             over_floor <= HOST_ESTIMATE_OVER_FLOOR, f"<= {HOST_ESTIMATE_OVER_FLOOR:.2f} x"))
        else:
            verdicts.append((f"C-level wheel, {name}, own cost a spin", f"{own_ns:.1f} ns",
                             own_ns <= C_OWN_NS_PER_SPIN, f"<= {C_OWN_NS_PER_SPIN:g} ns"))
            if generic_speedup is not None:
                verdicts.append((f"C-level wheel, {name}, generic path against the transcription",
                                 f"{generic_speedup:.2f} x faster", generic_speedup >= C_TRANSCRIPTION_OVER_GENERIC,
                                 f">= {C_TRANSCRIPTION_OVER_GENERIC:g} x faster"))
    print()
    print("floor: the estimate's wheel calls made from C; own ns/spin: (estimate - floor) / spins;")
    print("ns/session: a session that ends before its first spin (the workload with a loss limit of 0)")
    return verdicts


def verdict_line(verdict):
    """`verdict: <target>: met|missed (<figure>; target <bound>)`, the line
    the Makefile's summary reads."""
    target, figure, met, bound = verdict
    return f"verdict: {target}: {'met' if met else 'missed'} ({figure}; target {bound})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--slow-repeat", type=int, default=3)
    parser.add_argument("--workload", action="append", choices=list(WORKLOADS))
    parser.add_argument("--no-generic", dest="generic", action="store_false")
    options = parser.parse_args()
    workloads = {name: WORKLOADS[name] for name in (options.workload or WORKLOADS)}
    cases, rows = measure(workloads, options)
    verdicts = report(rows, cases)
    missed = [v for v in verdicts if not v[2]]
    print()
    print(f"{len(missed)} target(s) missed" if missed else "every target met")
    for verdict in verdicts:  # one line a target, last
        print(verdict_line(verdict))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
