"""The exact solver's memory at its default budget, in the worst cases known.

Each solve runs in a child process of its own; its peak resident set is
measured against the target: under 1 GB, solved or refused. The cases are
those where the tables take the most bytes per state found: huge stretches
explored and solved on every thread at once, one huge stretch, and very many
small stretches (a wheel that nearly always lands on one number); and solves
just past the budget, refused on purpose (the peak once came while a solve
was refused), alone and in the odds tool's ranking of five candidates. Each
runs on one thread, two, and one per processor this process may use (at
most 16). For each, the figures: the states found (or reached when
refused), the peak, and the peak's bytes per state.

Run: VELMORIN_BUILD_DIR=build/lib .venv/bin/python bench/bench_odds_memory.py
(part of `make bench`). Ends with the line "verdict: worst peak, solved or
refused: met|missed (...)" and exits with status 1 when a peak reaches 1 GB.
"""
import json
import os
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD_DIR = pathlib.Path(os.environ.get("VELMORIN_BUILD_DIR", ROOT / "build" / "lib"))
GIGABYTE = 2 ** 30


def one_number(n):
    wheel = [1e-7 / 36] * 37
    wheel[n] = 1 - 1e-7
    return wheel


# The solves, by name (the live rules unless told).
CASES = {
    "grind 0.05/500/5/450": dict(base_unit=0.05, balance=500, goal=5, max_loss=450),
    "5/1e6/1000/1e6": dict(base_unit=5, balance=1_000_000, goal=1000, max_loss=1_000_000),
    "one stretch 1/1e5/1/9000": dict(base_unit=1, balance=100_000, goal=1, max_loss=9000),
    "one stretch 1/1e5/1/12000": dict(base_unit=1, balance=100_000, goal=1, max_loss=12000),
    "many stretches, wheel on 1": dict(base_unit=1, balance=100, goal=100_000, max_loss=50, wheel=one_number(1)),
    "many stretches, wheel on 3": dict(base_unit=1, balance=100, goal=100_000, max_loss=50, wheel=one_number(3)),
    "0.1/100/20/50 Conservative": dict(base_unit=0.1, balance=100, goal=20, max_loss=50, mode="Conservative"),
    "simulator 0.1/1000/20/200": dict(rules="simulator", base_unit=0.1, balance=1000, goal=20, max_loss=200),
    "simulator 0.1/1000/20/250": dict(rules="simulator", base_unit=0.1, balance=1000, goal=20, max_loss=250),
}
# Past the default budget on purpose, in states or in memory: a refusal is
# what is measured.
REFUSED = {"grind 0.05/500/5/450", "5/1e6/1000/1e6", "one stretch 1/1e5/1/12000", "many stretches, wheel on 1",
           "many stretches, wheel on 3", "simulator 0.1/1000/20/200", "simulator 0.1/1000/20/250"}
# The odds tool ranking candidates of which the smallest are past the budget.
TOOL = ["--candidates", "0.1,0.12,0.15,0.2,0.25", "--balance", "1000", "--goal", "20", "--max-loss", "250",
        "--sessions", "10"]
MOST_THREADS = 16

CHILD = r"""
import json, re, resource, sys, time
import velmorin_odds
args = json.loads(sys.argv[1])
start = time.perf_counter()
try:
    states, outcome = velmorin_odds.solve(**{"rules": "live", **args})["states"], "solved"
except velmorin_odds.StateBudgetExceeded as e:
    states, outcome = int(re.search(r"(?:at|reached) (\d+) states", str(e)).group(1)), "refused"
print(json.dumps({"outcome": outcome, "states": states, "seconds": time.perf_counter() - start,
                  "peak": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024}))
"""


TOOL_CHILD = r"""
import contextlib, io, json, resource, sys, time
from velmorin_odds import cli
start = time.perf_counter()
with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
    try:
        status = cli.main(sys.argv[1:])
    except SystemExit as e:
        status = e.code
print(json.dumps({"status": status, "seconds": time.perf_counter() - start,
                  "peak": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024}))
"""


def thread_counts():
    """One thread, two, and one per processor allowed (at most the solver's most)."""
    return sorted({1, 2, min(len(os.sched_getaffinity(0)), MOST_THREADS)})


def main():
    env = dict(os.environ, PYTHONPATH=str(BUILD_DIR))
    bare = int(subprocess.run([sys.executable, "-c", "import resource, velmorin_odds; print(resource.getrusage("
                               "resource.RUSAGE_SELF).ru_maxrss * 1024)"], env=env, capture_output=True, text=True,
                              check=True).stdout)
    budget = int(subprocess.run([sys.executable, "-c", "import velmorin_odds; print(velmorin_odds.default_budget())"],
                                env=env, capture_output=True, text=True, check=True).stdout)
    print(f"default budget: {budget:,} states; interpreter with the package: {bare / 2 ** 20:.0f} MB")
    worst = 0

    def measured(label, code, *argv):
        """What a child running `code` reports, its peak counted in the worst; None when it failed."""
        nonlocal worst
        out = subprocess.run([sys.executable, "-c", code, *argv], env=env, capture_output=True, text=True)
        if out.returncode:
            print(f"  {label}: failed: {out.stderr.strip().splitlines()[-1]}")
            worst = GIGABYTE
            return None
        r = json.loads(out.stdout)
        worst = max(worst, r["peak"])
        return r

    for threads in thread_counts():
        print(f"on {threads} thread{'s' if threads > 1 else ''}:")
        for name, args in CASES.items():
            r = measured(name, CHILD, json.dumps(dict(args, threads=threads)))
            if r is None:
                continue
            meant = ""
            if name in REFUSED:
                meant = ", as meant" if r["outcome"] == "refused" else ", not refused as meant"
            print(f"  {name:30} {r['outcome'] + meant:22} {r['states']:>11,} states {r['seconds']:6.1f} s  peak "
                  f"{r['peak'] / 2 ** 20:5.0f} MB, {(r['peak'] - bare) / r['states']:5.0f} bytes a state")
        r = measured("the odds tool", TOOL_CHILD, *TOOL, "--threads", str(threads))
        if r is None:
            continue
        print(f"  the odds tool, {' '.join(TOOL)} (the smallest past the budget on purpose): status {r['status']}"
              f" {r['seconds']:6.1f} s  peak {r['peak'] / 2 ** 20:5.0f} MB")
    ok = worst < GIGABYTE
    print(f"verdict: worst peak, solved or refused: {'met' if ok else 'missed'} ({worst / 2 ** 20:.0f} MiB;"
          f" target under 1024 MiB)")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
