"""The exact solver (velmorin_odds) beside the published estimate and search.

Figures: state counts, solve times and peak memory for the demo table's six
candidates at 100/20/50 in both rule sets and both modes, and for base unit
0.1 at 100/10/50; and, in the same run, the time of one published estimate
(Velmorin_Percentage, 10000 sessions) and of one published search over the
same candidates (Velmorin_Optimal_Base_Unit), both on the host-like wheel (a
Python function around random.Random(seed).randint(0, 36)).

Targets: solving all six candidates exactly (simulator rules) on one
thread takes at most 3 times one published search over them (which runs on
one thread); base unit 0.1 at 100/10/50 stays under 1 GB peak. Each target
ends the output with a line "verdict: <target>: met|missed (<figure>;
target <target>)", and the script exits with status 1 when one is missed.

The speed target compares work with work, whatever the processors: the six
candidates on one thread against the search, side by side, round after
round, the order within a round alternating, and takes the median of the
rounds' ratios of processor time (each side's own, in its child: a
neighbour's load that takes the processor away from one side does not count
against it). Each round's children run on one processor, the same for the
search and the six (the processors of a shared machine differ in speed by
up to a half from one to another), the rounds spread over the processors
this process may use. The wall times are reported beside. The six on every
allowed processor are reported too, and, in each round, the six on one
thread with every stretch following its states' spins afresh
(reuse_spins=False), beside the same with the spin cache.

Each solve and each search runs in a child process of its own, so that a
solve's peak memory (the child's maximum resident set) is its own, and its
time is that of a first solve in a fresh process, as the player's tool has
it. The solver is given one thread per processor this process may use
(os.sched_getaffinity), at most 16.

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
from velmorin_odds import _velmorin_odds   # the module's solve: it takes the reference switch reuse_spins
args = json.loads(sys.argv[1])
start, cpu = time.perf_counter(), time.process_time()
r = _velmorin_odds.solve(**args)
seconds, cpu = time.perf_counter() - start, time.process_time() - cpu
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(json.dumps({"seconds": seconds, "cpu": cpu, "peak": peak, "states": r["states"], "outcomes": r["outcomes"],
                  "expected_profit": r["expected_profit"], "error_bound": r["error_bound"]}))
"""

SEARCH_CHILD = r"""
import contextlib, io, json, random, sys, time
import Velmorin
randint = random.Random(int(sys.argv[1])).randint
Velmorin.Percentages.spin_wheel = lambda: randint(0, 36)
args = json.loads(sys.argv[2])
start, cpu = time.perf_counter(), time.process_time()
with contextlib.redirect_stdout(io.StringIO()):
    pick = Velmorin.Velmorin_Optimal_Base_Unit(*args)
print(json.dumps({"seconds": time.perf_counter() - start, "cpu": time.process_time() - cpu, "pick": pick}))
"""

ROUNDS = 3
# Rounds of the one-thread comparison: more, for a median that one round on a
# processor a neighbour slows does not move.
SIDE_BY_SIDE_ROUNDS = 5
# The most the six candidates on one thread may take, in searches.
SEARCHES = 3
# The solver's most threads (velmorin_odds.default_threads' cap).
MOST_THREADS = 16


def in_child(code, *argv, cpu=None):
    """Runs `code` in a fresh interpreter; on processor `cpu` alone when given."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(BUILD_DIR), str(ROOT / "hostsim")]))
    pin = None if cpu is None else (lambda: os.sched_setaffinity(0, {cpu}))
    out = subprocess.run([sys.executable, "-c", code, *argv], capture_output=True, text=True, env=env,
                         preexec_fn=pin)
    if out.returncode:
        return {"error": out.stderr.strip().splitlines()[-1]}
    return json.loads(out.stdout)


def solve_in_child(cpu=None, **args):
    return in_child(CHILD, json.dumps(args), cpu=cpu)


def search_in_child(cpu=None):
    """One published search over the table's candidates, in a fresh process."""
    return in_child(SEARCH_CHILD, str(SEED), json.dumps(["Casino", TABLE, "EUR", *SETTINGS, "bench"]), cpu=cpu)


def bare_interpreter_peak():
    out = subprocess.run([sys.executable, "-c", "import resource; print(resource.getrusage(resource.RUSAGE_SELF)"
                          ".ru_maxrss * 1024)"], capture_output=True, text=True, check=True)
    return int(out.stdout)


def host_like_wheel():
    randint = random.Random(SEED).randint
    return lambda: randint(0, 36)


def estimate_seconds(candidates):
    import Velmorin
    Velmorin.Percentages.spin_wheel = host_like_wheel()
    start = time.perf_counter()
    Velmorin.Velmorin_Percentage(candidates[0], *SETTINGS, "bench", True)
    return time.perf_counter() - start


def row(label, r):
    if "error" in r:
        return f"  {label:<34} {r['error']}"
    p = r["outcomes"].get("yes", r["outcomes"].get("Won"))
    return (f"  {label:<34} {r['states']:>10,} states {r['seconds']:8.3f} s {r['peak'] / 2 ** 20:8.1f} MiB peak"
            f"   win {100 * p:7.3f} %  profit {r['expected_profit']:+.4f}")


def allowed_threads():
    """One thread per processor this process may use, at most the solver's most."""
    return min(len(os.sched_getaffinity(0)), MOST_THREADS)


def verdict(name, met, figure, target):
    """The closing line of one target, as `make bench` collects them."""
    return f"verdict: {name}: {'met' if met else 'missed'} ({figure}; target {target})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="the simulator rules only")
    options = parser.parse_args()
    import Tavrinox
    candidates = list(Tavrinox.profile_for(TABLE).base_units)
    print(f"published, host-like wheel, {SETTINGS[0]}/{SETTINGS[1]}/{SETTINGS[2]}:")
    print(f"  one estimate (base unit {candidates[0]})   {estimate_seconds(candidates):8.3f} s")
    import velmorin_odds
    threads = allowed_threads()
    print(f"exact solver: {threads} threads (one per processor allowed)")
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
                        max_loss=SETTINGS[2], max_states=BUDGET, threads=threads)
            if rules == "live":
                args["mode"] = mode
            r = solve_in_child(**args)
            total[(rules, mode)] += r.get("seconds", float("inf"))
            print(row(f"base unit {base_unit}", r))
    large = solve_in_child(rules="simulator", base_unit=LARGE[0], balance=LARGE[1], goal=LARGE[2],
                           max_loss=LARGE[3], max_states=BUDGET, threads=threads)
    print("exact, base unit 0.1 at 100/10/50:")
    print(row("simulator rules", large))

    def six(cpu=None, **extra):
        """The six solves' wall and processor seconds, summed."""
        runs = [solve_in_child(cpu=cpu, rules="simulator", base_unit=b, balance=SETTINGS[0], goal=SETTINGS[1],
                               max_loss=SETTINGS[2], max_states=BUDGET, **extra) for b in candidates]
        return tuple(sum(r.get(key, float("inf")) for r in runs) for key in ("seconds", "cpu"))
    every = [total[("simulator", "Agressive")]] + [six(threads=threads)[0] for _ in range(ROUNDS - 1)]
    print(f"six candidates exactly (simulator rules), {threads} threads: "
          f"{statistics.median(every):.3f} s median of {', '.join(f'{t:.3f}' for t in every)}")

    # The speed target: a search and the six on one thread, side by side.
    print("one published search against the six candidates exactly on one thread, round by round"
          " (processor seconds; wall seconds in brackets):")
    ratios, walls, searches, sixes, reuse = [], [], [], [], []
    processors = sorted(os.sched_getaffinity(0))
    for round_ in range(SIDE_BY_SIDE_ROUNDS):
        # The rounds spread over the processors; which side goes first alternates.
        cpu = processors[round_ * len(processors) // SIDE_BY_SIDE_ROUNDS]
        if round_ % 2 == 0:
            search = search_in_child(cpu)
            wall, busy = six(cpu, threads=1)
        else:
            wall, busy = six(cpu, threads=1)
            search = search_in_child(cpu)
        # The same six with every stretch following its spins afresh: what
        # the spin cache saves.
        afresh, _ = six(cpu, threads=1, reuse_spins=False)
        searches.append(search.get("cpu", float("inf")))
        sixes.append(busy)
        ratios.append(busy / searches[-1])
        walls.append(wall / search.get("seconds", float("inf")))
        reuse.append(wall / afresh)
        first = "search first" if round_ % 2 == 0 else "six first"
        print(f"  processor {cpu}, {first}: search {searches[-1]:.3f} s ({search.get('seconds', float('inf')):.3f})"
              f" (picks {search.get('pick', search.get('error'))})   six on one thread {busy:.3f} s ({wall:.3f})"
              f"   ratio {ratios[-1]:.2f} ({walls[-1]:.2f})   (spins followed per stretch {afresh:.3f} s)")
    ratio = statistics.median(ratios)
    print(f"  medians: search {statistics.median(searches):.3f} s, six on one thread {statistics.median(sixes):.3f} s,"
          f" ratio {ratio:.2f} (wall {statistics.median(walls):.2f}); the spin cache's time against spins followed"
          f" per stretch {statistics.median(reuse):.2f}")

    peak = large.get("peak", float("inf"))
    verdicts = [
        verdict("six candidates exactly on one thread against one search", ratio <= SEARCHES,
                f"median ratio {ratio:.2f}, search {statistics.median(searches):.3f} s,"
                f" six {statistics.median(sixes):.3f} s", f"at most {SEARCHES}"),
        verdict("base unit 0.1 at 100/10/50 peak", peak < GIGABYTE, f"{peak / 2 ** 20:.1f} MiB", "under 1024 MiB"),
    ]
    print("\n".join(verdicts))
    return 1 if any(": missed (" in v for v in verdicts) else 0


if __name__ == "__main__":
    sys.exit(main())
