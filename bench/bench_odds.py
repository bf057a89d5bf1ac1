"""The exact solver (velmorin_odds) beside the published estimate and search.

Figures: state counts, solve times and peak memory for the demo table's six
candidates at 100/20/50 in both rule sets and both modes, and for base unit
0.1 at 100/10/50; and, in the same run, the time of one published estimate
(Velmorin_Percentage, 10000 sessions) and of one published search over the
same candidates (Velmorin_Optimal_Base_Unit), both on the host-like wheel (a
Python function around random.Random(seed).randint(0, 36)).

Targets: solving all six candidates exactly (simulator rules) takes no
longer than one published search over them; base unit 0.1 at 100/10/50
stays under 1 GB peak. The script exits with status 1 when a target is
missed.

Each solve runs in a child process of its own, so that its peak memory
(the child's maximum resident set) is its own, and its time is that of a
first solve in a fresh process, as the player's tool has it. The solver
uses one thread per processor (default_threads()); the six candidates are
also solved on one thread, for the work itself. The speed target compares
medians of three rounds: three searches, and three solves of each
candidate in fresh processes (the machines here are noisy).

Run: make bench   (or VELMORIN_BUILD_DIR=build/lib .venv/bin/python bench/bench_odds.py)
Options: --quick (the simulator rules only; no live rules, no Conservative).
"""
import argparse
import json
import os
import pathlib
import random
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD_DIR = pathlib.Path(os.environ.get("VELMORIN_BUILD_DIR", ROOT / "build" / "lib"))
for path in (ROOT / "hostsim", BUILD_DIR):
    sys.path.insert(0, str(path))

TABLE = "Standard Roulette"
SETTINGS = (100, 20, 50)
LARGE = (0.1, 100, 10, 50)
GIGABYTE = 2 ** 30
SEED = 2024
# Budget for the bench's solves: what 1 GB allows, checked by the peak below.
BUDGET = 12_000_000

CHILD = r"""
import json, resource, sys, time
import velmorin_odds
args = json.loads(sys.argv[1])
start = time.perf_counter()
r = velmorin_odds.solve(**args)
seconds = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(json.dumps({"seconds": seconds, "peak": peak, "states": r["states"], "outcomes": r["outcomes"],
                  "expected_profit": r["expected_profit"], "error_bound": r["error_bound"]}))
"""


ROUNDS = 3


def solve_in_child(**args):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(BUILD_DIR), str(ROOT / "hostsim")]))
    out = subprocess.run([sys.executable, "-c", CHILD, json.dumps(args)], capture_output=True, text=True, env=env)
    if out.returncode:
        return {"error": out.stderr.strip().splitlines()[-1]}
    return json.loads(out.stdout)


def bare_interpreter_peak():
    out = subprocess.run([sys.executable, "-c", "import resource; print(resource.getrusage(resource.RUSAGE_SELF)"
                          ".ru_maxrss * 1024)"], capture_output=True, text=True, check=True)
    return int(out.stdout)


def host_like_wheel():
    randint = random.Random(SEED).randint
    return lambda: randint(0, 36)


def published_times(candidates):
    import Tavrinox
    import Velmorin
    Velmorin.Percentages.spin_wheel = host_like_wheel()
    start = time.perf_counter()
    Velmorin.Velmorin_Percentage(candidates[0], *SETTINGS, "bench", True)
    estimate = time.perf_counter() - start
    import contextlib
    import io
    searches = []
    for _ in range(ROUNDS):
        Velmorin.Percentages.spin_wheel = host_like_wheel()
        start = time.perf_counter()
        with contextlib.redirect_stdout(io.StringIO()):
            pick = Velmorin.Velmorin_Optimal_Base_Unit("Casino", TABLE, "EUR", *SETTINGS, "bench")
        searches.append(time.perf_counter() - start)
    return estimate, searches, pick, Tavrinox


def row(label, r):
    if "error" in r:
        return f"  {label:<34} {r['error']}"
    p = r["outcomes"].get("yes", r["outcomes"].get("Won"))
    return (f"  {label:<34} {r['states']:>10,} states {r['seconds']:8.3f} s {r['peak'] / 2 ** 20:8.1f} MiB peak"
            f"   win {100 * p:7.3f} %  profit {r['expected_profit']:+.4f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="the simulator rules only")
    options = parser.parse_args()
    import Tavrinox
    candidates = list(Tavrinox.profile_for(TABLE).base_units)
    estimate, searches, pick, _ = published_times(candidates)
    search = statistics.median(searches)
    print(f"published, host-like wheel, {SETTINGS[0]}/{SETTINGS[1]}/{SETTINGS[2]}:")
    print(f"  one estimate (base unit {candidates[0]})   {estimate:8.3f} s")
    print(f"  one search over {candidates}  {search:8.3f} s median of {', '.join(f'{t:.3f}' for t in searches)}"
          f"   picks {pick}")
    import velmorin_odds
    print(f"exact solver: {velmorin_odds.default_threads()} threads (one per processor)")
    print(f"  bare interpreter peak {bare_interpreter_peak() / 2 ** 20:.1f} MiB")
    sets = [("simulator", "Agressive")]
    if not options.quick:
        sets += [("live", "Agressive"), ("live", "Conservative")]
    total = {}
    for rules, mode in sets:
        print(f"exact, rules {rules}, mode {mode}:")
        total[(rules, mode)] = 0.0
        for base_unit in candidates:
            args = dict(rules=rules, base_unit=base_unit, balance=SETTINGS[0], goal=SETTINGS[1],
                        max_loss=SETTINGS[2], max_states=BUDGET)
            if rules == "live":
                args["mode"] = mode
            r = solve_in_child(**args)
            total[(rules, mode)] += r.get("seconds", float("inf"))
            print(row(f"base unit {base_unit}", r))
    large = solve_in_child(rules="simulator", base_unit=LARGE[0], balance=LARGE[1], goal=LARGE[2],
                           max_loss=LARGE[3], max_states=BUDGET)
    print("exact, base unit 0.1 at 100/10/50:")
    print(row("simulator rules", large))

    # Two more rounds of the six (the first is above), and the six on one thread.
    def six_seconds(**extra):
        return sum(solve_in_child(rules="simulator", base_unit=b, balance=SETTINGS[0], goal=SETTINGS[1],
                                  max_loss=SETTINGS[2], max_states=BUDGET, **extra).get("seconds", float("inf"))
                   for b in candidates)
    rounds = [total[("simulator", "Agressive")]] + [six_seconds() for _ in range(ROUNDS - 1)]
    one_thread = six_seconds(threads=1)
    six = statistics.median(rounds)
    print(f"six candidates exactly (simulator rules): {six:.3f} s median of {', '.join(f'{t:.3f}' for t in rounds)};"
          f" on one thread {one_thread:.3f} s")

    missed = []
    print(f"target: six candidates exactly (simulator rules) {six:.3f} s <= one search {search:.3f} s:",
          "met" if six <= search else "MISSED")
    if six > search:
        missed.append("six candidates slower than one search")
    peak = large.get("peak", float("inf"))
    print(f"target: base unit 0.1 at 100/10/50 peak {peak / 2 ** 20:.1f} MiB < 1024 MiB:",
          "met" if peak < GIGABYTE else "MISSED")
    if peak >= GIGABYTE:
        missed.append("0.1 at 100/10/50 over 1 GB")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
