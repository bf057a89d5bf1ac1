"""The everyday commands: `make help`, what `make clean` removes, options
through `make demo ARGS=...`, and the stage lines of `make test`."""
import re
import shutil
import subprocess

import pytest

from support.modules import ROOT
from support.platform import plain_make_env

pytestmark = pytest.mark.needs("make")


def make(*args):
    proc = subprocess.run([shutil.which("make"), "--no-print-directory", *args], cwd=ROOT, capture_output=True,
                          text=True, timeout=60, env=plain_make_env())
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


def test_help_lists_every_target_with_a_line():
    lines = make("help").splitlines()[1:]
    described = dict(re.fullmatch(r"  (\S+)\s+(\S.*)", line).groups() for line in lines)
    for target in ("help", "venv-demo", "venv", "build", "test", "demo", "bench", "clean", "dist",
                   "lint-workflow", "windres-deps", "test-asan", "test-valgrind", "bench-memory", "browser-deps"):
        assert target in described, target
    assert len(described) == len(lines)  # one line each


def test_clean_removes_every_folder_the_makefile_makes():
    [command] = [line for line in make("-n", "clean").splitlines() if line.strip()]
    removed = command.split()[2:]
    assert command.startswith("rm -rf ")
    assert {"build*/", "dist", "demo-output", "build-asan", "build-harden", "build-dist"} <= set(removed)
    assert ".venv" not in removed


def test_demo_options_reach_the_demo():
    lines = [line for line in make("-n", "demo", 'ARGS=--goal 5 --colour Black').splitlines() if "run_demo.py" in line]
    assert lines and lines[-1].endswith("demo/run_demo.py --goal 5 --colour Black")


@pytest.mark.parametrize("command, status, outcome", [("true", 0, "passed"), ("false", 1, "FAILED (exit status 1)")])
def test_each_stage_has_a_header_and_a_closing_line_with_its_duration(command, status, outcome):
    proc = subprocess.run(["bash", str(ROOT / "scripts" / "stage"), "plain suite", command], capture_output=True,
                          text=True, timeout=30)
    assert proc.returncode == status
    lines = proc.stdout.splitlines()
    assert lines[0] == "==== plain suite ===="
    assert re.fullmatch(rf"==== plain suite: {re.escape(outcome)} in \d+m\d\ds ====", lines[-1])


def test_make_test_runs_the_stages_in_order_under_their_titles():
    plan = make("-n", "test").replace("\\\n", " ")
    titles = re.findall(r'scripts/stage "([^"]+)"', plan)
    assert [t.split(":")[0] for t in titles] == ["sanitizers", "valgrind", "memory", "browser set-up",
                                                 "workflow lint", "resource compiler set-up",
                                                 "plain suite"]
