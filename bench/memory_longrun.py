"""Peak memory of the long runs against the bare interpreter.

Each run is its own process under GNU time (`/usr/bin/time -v`), and its
peak resident set size is set beside that of a baseline process: the same
interpreter importing the same modules and doing nothing else.

  estimate      Velmorin_Percentage with its 10000 sessions, on the fast path
                and on the generic path (another wheel module in the namespace)
  demo          the whole dry-run demo (demo/run_demo.py): installation, base
                unit search, estimate, live session, summary; with the live
                graph (the stand-in host draws it with matplotlib and saves a
                PNG, which costs a few MB of its own) and without

Prints one line per run (peak, baseline, difference) and exits non-zero
when a run stays more than its margin above its baseline.

usage: VELMORIN_BUILD_DIR=build-harden/lib python bench/memory_longrun.py
"""
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD_DIR = pathlib.Path(os.environ.get("VELMORIN_BUILD_DIR") or ROOT / "build" / "lib").resolve()
HOSTSIM_DIR = ROOT / "hostsim"
GNU_TIME = "/usr/bin/time"
ESTIMATE_MARGIN_KB = 4 * 1024  # "a few MB": the plug-in's own memory is tens of kB
# The demo with its live graph: the stand-in host draws the balance history
# with matplotlib and saves a PNG, whose canvas and encoder take 6 to 7 MB of
# their own here; the plug-in's share is the run without the graph.
DEMO_MARGIN_KB = 12 * 1024

ESTIMATE = """
import Velmorin, Percentages
Percentages.seed(11)
{touch}
value = Velmorin.Velmorin_Percentage(0.5, 100, 20, 50, "bench", True)
assert 0.0 <= value <= 100.0, value
"""
# Another wheel module in the namespace, around the same wheel: no session
# may play natively while it is there.
GENERIC = "import types; Velmorin.Percentages = types.SimpleNamespace(spin_wheel=Percentages.spin_wheel)"
# The demo, then the names of every module it had loaded, for its baseline.
DEMO = """
import json, runpy, sys
sys.argv = ["run_demo.py", "--output", {output!r}] + {extra!r}
try:
    runpy.run_path({script!r}, run_name="__main__")
except SystemExit as end:
    if end.code not in (0, None):
        raise
with open({modules!r}, "w") as file:
    json.dump(sorted(name for name in sys.modules if name != "__main__"), file)
"""
# Imports those modules and nothing more; the installer is left out, since
# importing it is the installation (the demo runs it in a child process).
DEMO_BASELINE = """
import importlib, json
for name in json.load(open({modules!r})):
    if name.split(".")[0] in ("Add_strategy_Velmorin", "run_demo"):
        continue
    try:
        importlib.import_module(name)
    except Exception:
        pass
"""


def environment():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(BUILD_DIR), str(HOSTSIM_DIR)])
    env["VELMORIN_BUILD_DIR"] = str(BUILD_DIR)
    env.pop("LD_PRELOAD", None)
    return env


def peak_kb(code, cwd):
    """Peak resident set size, in kB, of a fresh interpreter running `code`."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        proc = subprocess.run([GNU_TIME, "-v", "-o", report.name, sys.executable, "-c", code], cwd=cwd,
                              env=environment(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                              timeout=1800)
        if proc.returncode != 0:
            raise SystemExit(f"run failed:\n{code}\n{proc.stderr[-3000:]}")
        found = re.search(r"Maximum resident set size \(kbytes\): (\d+)", report.read())
    if not found:
        raise SystemExit("GNU time reported no peak resident set size")
    return int(found.group(1))


def lowest(code, cwd, times=3):
    """The lowest of a few peaks: the others carry the machine's noise."""
    return min(peak_kb(code, cwd) for _ in range(times))


def main():
    if not os.access(GNU_TIME, os.X_OK):
        raise SystemExit(f"{GNU_TIME} is missing (make bench-memory installs it)")
    rows = []
    with tempfile.TemporaryDirectory() as work:
        baseline = lowest("import Velmorin", work)
        for path, touch in (("fast path", ""), ("generic path", GENERIC)):
            rows.append((f"estimate, 10000 sessions, {path}", lowest(ESTIMATE.format(touch=touch), work), baseline,
                         ESTIMATE_MARGIN_KB))
        # The exact odds beside the estimate are left out: the solver's state tables, bounded by its
        # state budget, are the solver's own and measured by its benchmark.
        for label, extra, margin in (("dry-run demo", ["--no-exact"], DEMO_MARGIN_KB),
                                     ("dry-run demo, no graph", ["--no-graph", "--no-exact"], ESTIMATE_MARGIN_KB)):
            modules = os.path.join(work, "modules.json")
            demo = lowest(DEMO.format(output=os.path.join(work, "demo-output"), extra=extra,
                                      script=str(ROOT / "demo" / "run_demo.py"), modules=modules), work, times=2)
            rows.append((label, demo, lowest(DEMO_BASELINE.format(modules=modules), work), margin))
    failed = False
    print(f"{'run':<42} {'peak':>10} {'baseline':>10} {'difference':>11}")
    for label, peak, base, margin in rows:
        over = peak - base > margin
        failed |= over
        print(f"{label:<42} {peak / 1024:>7.1f} MB {base / 1024:>7.1f} MB {(peak - base) / 1024:>+8.1f} MB"
              f"{'  over the margin of %d MB' % (margin // 1024) if over else ''}")
    print(json.dumps({label: {"peak_kb": peak, "baseline_kb": base} for label, peak, base, _ in rows}))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
