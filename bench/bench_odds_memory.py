"""The exact solver's memory at its default budget, in the worst cases known.

Each solve runs in a child process of its own; its peak resident set is
measured against the target: under 1 GB, solved or refused. The cases are
those where the tables take the most bytes per state found: huge stretches
explored and solved on every thread at once, one huge stretch, and very many
small stretches (a wheel that nearly always lands on one number). For each,
the figures: the states found (or reached when refused), the peak, and the
peak's bytes per state.

Run: VELMORIN_BUILD_DIR=build/lib .venv/bin/python bench/bench_odds_memory.py
(part of `make bench`). Ends with its verdict line; exits with status 1 when
a peak reaches 1 GB.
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


CASES = {
    "grind 0.05/500/5/450": dict(base_unit=0.05, balance=500, goal=5, max_loss=450),
    "5/1e6/1000/1e6": dict(base_unit=5, balance=1_000_000, goal=1000, max_loss=1_000_000),
    "one stretch 1/1e5/1/9000": dict(base_unit=1, balance=100_000, goal=1, max_loss=9000),
    "one stretch 1/1e5/1/12000": dict(base_unit=1, balance=100_000, goal=1, max_loss=12000),
    "many stretches, wheel on 1": dict(base_unit=1, balance=100, goal=100_000, max_loss=50, wheel=one_number(1)),
    "many stretches, wheel on 3": dict(base_unit=1, balance=100, goal=100_000, max_loss=50, wheel=one_number(3)),
    "0.1/100/20/50 Conservative": dict(base_unit=0.1, balance=100, goal=20, max_loss=50, mode="Conservative"),
}

CHILD = r"""
import json, re, resource, sys, time
import velmorin_odds
args = json.loads(sys.argv[1])
start = time.perf_counter()
try:
    states, outcome = velmorin_odds.solve(rules="live", **args)["states"], "solved"
except velmorin_odds.StateBudgetExceeded as e:
    states, outcome = int(re.search(r"(?:at|reached) (\d+) states", str(e)).group(1)), "refused"
print(json.dumps({"outcome": outcome, "states": states, "seconds": time.perf_counter() - start,
                  "peak": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024}))
"""


def main():
    env = dict(os.environ, PYTHONPATH=str(BUILD_DIR))
    bare = int(subprocess.run([sys.executable, "-c", "import resource, velmorin_odds; print(resource.getrusage("
                               "resource.RUSAGE_SELF).ru_maxrss * 1024)"], env=env, capture_output=True, text=True,
                              check=True).stdout)
    budget = int(subprocess.run([sys.executable, "-c", "import velmorin_odds; print(velmorin_odds.default_budget())"],
                                env=env, capture_output=True, text=True, check=True).stdout)
    print(f"default budget: {budget:,} states; interpreter with the package: {bare / 2 ** 20:.0f} MB")
    worst = 0
    for name, args in CASES.items():
        out = subprocess.run([sys.executable, "-c", CHILD, json.dumps(args)], env=env, capture_output=True, text=True)
        if out.returncode:
            print(f"{name}: failed: {out.stderr.strip().splitlines()[-1]}")
            worst = GIGABYTE
            continue
        r = json.loads(out.stdout)
        worst = max(worst, r["peak"])
        print(f"{name:30} {r['outcome']:8} {r['states']:>11,} states {r['seconds']:6.1f} s  peak "
              f"{r['peak'] / 2 ** 20:5.0f} MB, {(r['peak'] - bare) / r['states']:5.0f} bytes a state")
    ok = worst < GIGABYTE
    print(f"worst peak {worst / 2 ** 20:.0f} MB: {'under' if ok else 'NOT under'} 1 GB")
    print(f"verdict: worst peak of a solve at the default budget: {'met' if ok else 'missed'} "
          f"({worst / 2 ** 20:.0f} MB; target under 1024 MB)")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
