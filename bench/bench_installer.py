"""Cost of one installer edit of a large page against the plain rewrite.

The plain rewrite is the transcription (tests/installer_oracle.py): read the
lines, open the file for writing, write the pieces. The installer's edit
reads the same way through its locked descriptor, copies the old page
beside it (the recovery copy, synced) and writes the pieces over the page
in place; a page whose name leaves no room for the copy's name is encoded
into one buffer, its room reserved, and written in one write. Each edit
runs in a child process of its own on a fresh copy of the page, so its peak
resident memory (the child's ru_maxrss) is its own; wall times are the best
of --repeat runs taken in turns. Routes: a plain page, a page with a second
hard link (edited the same way now; a route of its own in earlier builds),
and a page without a copy.

Targets, for each size and route:
  * the same bytes as the plain rewrite;
  * peak memory no more than the plain rewrite's and the module's own few
    megabytes (SLACK_MB): the copy goes through a buffer of one megabyte,
    and without a copy each line is freed as it is encoded, so the page is
    held about once there too.
The exit status is 1 when one is missed.

Run: VELMORIN_BUILD_DIR=build/lib .venv/bin/python bench/bench_installer.py
Options: --sizes MB [MB ...] (default 100 200), --repeat N (default 3).
"""
import argparse
import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD_DIR = pathlib.Path(os.environ.get("VELMORIN_BUILD_DIR", ROOT / "build" / "lib"))
ANCHOR = '<option value="Calderis">Calderis</option> '
CODE = '\n                                            <option value="Velmorin">Velmorin</option>'

SLACK_MB = 4

CHILD = """
import sys
kind, path = sys.argv[1], sys.argv[2]
if kind == "native":
    import importlib.util
    spec = importlib.util.spec_from_file_location("Add_strategy_Velmorin", sys.argv[3])
    module = importlib.util.module_from_spec(spec)
    import contextlib, io
    with contextlib.redirect_stdout(io.StringIO()):
        spec.loader.exec_module(module)  # its own run finds no front end beside it
else:
    sys.path.insert(0, sys.argv[3])
    import installer_oracle as module
module.add_code_after_line(path, {code!r}, {anchor!r})
""".format(code=CODE, anchor=ANCHOR)


def make_page(path, megabytes):
    line = "<div class='row'><span>" + "x" * 90 + "</span></div>\n"
    count = megabytes * 1024 * 1024 // len(line)
    with open(path, "w") as file:
        file.write("<select>\n" + ANCHOR + "\n")
        for _ in range(count // 1000):
            file.write(line * 1000)
        file.write("</html>\n")


def digest(path):
    # Read in blocks: this process stays small, as a child's peak includes
    # what its parent held when it was started.
    sha = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            sha.update(block)
    return sha.digest()


def run_edit(kind, page, module_path):
    start = time.perf_counter()
    proc = subprocess.Popen([sys.executable, "-c", CHILD, kind, str(page), str(module_path)])
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit(f"{kind} edit failed ({proc.returncode})")
    return wall, usage.ru_maxrss / 1024  # MB


def measure(folder, pristine, route, repeat, module_path):
    results = {}
    outputs = {}
    for _ in range(repeat):
        for kind in ("native", "plain"):
            work = folder / kind
            work.mkdir(exist_ok=True)
            page = work / ("p" * 240 + ".html" if route == "no copy" else "index.html")
            shutil.copyfile(pristine, page)
            if route == "hard link":
                os.link(page, work / "other-name.html")
            wall, peak = run_edit(kind, page, module_path[kind])
            best = results.get(kind, (float("inf"), 0.0))
            results[kind] = (min(best[0], wall), max(best[1], peak))
            outputs[kind] = digest(page)
            for name in os.listdir(work):
                os.unlink(work / name)
    return results, outputs["native"] == outputs["plain"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", type=int, nargs="+", default=[100, 200])
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    module_path = next(BUILD_DIR.glob("Add_strategy_Velmorin*"))
    missed = []
    with tempfile.TemporaryDirectory() as base:
        base = pathlib.Path(base)
        shutil.copy(module_path, base)
        module_copy = base / module_path.name
        oracle_dir = ROOT / "tests"
        print(f"{'page':>6} {'route':>10} {'installer s':>12} {'plain s':>8} {'installer MB':>13} {'plain MB':>9}")
        for size in args.sizes:
            pristine = base / f"page{size}.html"
            make_page(pristine, size)
            for route in ("plain page", "hard link", "no copy"):
                folder = base / f"{size}-{route.replace(' ', '-')}"
                folder.mkdir()
                results, same = measure(folder, pristine, route, args.repeat,
                                        {"native": module_copy, "plain": oracle_dir})
                (nt, nm), (pt, pm) = results["native"], results["plain"]
                print(f"{size:>4}MB {route:>10} {nt:>12.2f} {pt:>8.2f} {nm:>13.0f} {pm:>9.0f}")
                if not same:
                    missed.append(f"{size} MB {route}: bytes differ from the plain rewrite")
                if nm > pm + SLACK_MB:
                    missed.append(f"{size} MB {route}: peak {nm:.0f} MB above the plain rewrite's {pm:.0f} MB")
            pristine.unlink()
    for line in missed:
        print("missed:", line)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
