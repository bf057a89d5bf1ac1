"""The everyday commands: `make help`, `make clean`, options through `make
demo ARGS=...`, and `make test` as its one ordered list of stages, each a
target of its own under a header line, the first failing one failing it."""
import re
import shutil
import subprocess

import pytest

from support.modules import ROOT
from support.platform import plain_make_env

pytestmark = pytest.mark.needs("make")


def run_make(*args, env=None, check=True, timeout=60):
    proc = subprocess.run([shutil.which("make"), "--no-print-directory", *args], cwd=ROOT, capture_output=True,
                          text=True, timeout=timeout, env=env or plain_make_env())
    if check:
        assert proc.returncode == 0, proc.stderr
    return proc


def make(*args):
    return run_make(*args).stdout


@pytest.fixture(scope="module")
def targets():
    """Every target the Makefile and its mk/ files define, from make's own database."""
    database = run_make("-p", "-n", "-q", "-r", "help", check=False).stdout
    return set(re.findall(r"^([A-Za-z0-9_.-]+):(?!=)", database, re.MULTILINE))


def stages():
    """(title, target) of each stage of `make test`, in order, as make plans them."""
    plan = make("-n", "test").replace("\\\n", " ")
    [line] = [line for line in plan.splitlines() if "scripts/stage" in line]
    return re.findall(r'scripts/stage "([^"]*)" \S*make --no-print-directory (\S+)', line)


def test_help_lists_real_targets_one_line_each(targets):
    lines = make("help").splitlines()[1:]
    described = [re.fullmatch(r"  (\S+)\s+(\S.*)", line).group(1) for line in lines]
    assert described and len(set(described)) == len(described)
    assert set(described) <= targets


def test_every_stage_is_a_target_with_a_title_of_its_own(targets):
    planned = stages()
    titles = [title for title, _ in planned]
    assert all(titles) and len(set(titles)) == len(titles)
    assert [target for _, target in planned if target not in targets] == []
    # The Windows suite is a stage; the plain suite comes last, after every set-up.
    assert "test-windows" in [target for _, target in planned] and planned[-1] == ("plain suite", "test-plain")


def test_a_failing_stage_fails_make_test_and_the_stages_after_it_do_not_run(tmp_path):
    extra = tmp_path / "stages.mk"
    extra.write_text("STAGE_TITLE_stage-a := first\nSTAGE_TITLE_stage-b := second\nSTAGE_TITLE_stage-c := third\n"
                     "stage-a:\n\t@echo ran a\nstage-b:\n\t@exit 3\nstage-c:\n\t@echo ran c\n")
    env = dict(plain_make_env(), MAKEFILES=str(extra))  # every sub-make reads it too
    proc = run_make("-o", "venv", "-o", "build", "test", "TEST_STAGES=stage-a stage-b stage-c", env=env, check=False)
    assert proc.returncode != 0
    lines = proc.stdout.splitlines()
    assert "ran a" in lines and "ran c" not in lines
    assert any(re.fullmatch(r"==== first: passed in \d+m\d\ds ====", line) for line in lines)
    assert any(re.fullmatch(r"==== second: FAILED \(exit status 2\) in \d+m\d\ds ====", line) for line in lines)
    assert "==== third ====" not in lines


def test_clean_removes_the_build_and_package_folders_and_keeps_the_venv():
    [command] = [line for line in make("-n", "clean").splitlines() if line.strip()]
    removed = command.split()[2:]
    assert command.startswith("rm -rf ")
    assert {"build*/", "dist", "dist-windows", "demo-output"} <= set(removed)
    assert ".venv" not in removed and not any(name.startswith(".venv") for name in removed)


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


BENCH_MET = "print('rows of figures'); print('verdict: speed: met (1.2 s; target 2 s)')"
BENCH_MISSED = "print('verdict: ratio: missed (5.2; target 5)'); print('verdict: peak: met (0.4 GB; target 1 GB)')"
BENCH_SILENT = "import sys; print('a crash before the verdicts'); sys.exit(3)"
BENCH_FAILED_QUIETLY = "import sys; print('verdict: speed: met (1 s; target 2 s)'); sys.exit(1)"


@pytest.mark.parametrize("scripts, status, closing", [
    ([BENCH_MET], 0, ["verdict: speed: met (1.2 s; target 2 s)"]),
    ([BENCH_MET, BENCH_MISSED], 1, ["verdict: speed: met (1.2 s; target 2 s)", "verdict: ratio: missed (5.2; target 5)",
                                    "verdict: peak: met (0.4 GB; target 1 GB)"]),
    ([BENCH_SILENT, BENCH_MET], 1, ["verdict: {0}: missed (no verdict line, exit status 3; target one per target)",
                                    "verdict: speed: met (1.2 s; target 2 s)"]),
    ([BENCH_FAILED_QUIETLY], 1, ["verdict: speed: met (1 s; target 2 s)"]),
], ids=["met", "one missed", "no verdict", "failed with every target met"])
def test_bench_ends_with_every_verdict_and_its_exit_status(tmp_path, scripts, status, closing):
    paths = []
    for n, text in enumerate(scripts):
        path = tmp_path / f"bench_{n}.py"
        path.write_text(text + "\n")
        paths.append(str(path))
    build = tmp_path / "build"
    proc = run_make("-o", "build", "bench", f"BENCH_SCRIPTS={' '.join(paths)}", f"BUILD={build}", check=False)
    assert (proc.returncode == 0) == (status == 0), proc.stdout + proc.stderr  # make says 2 for a failed recipe
    lines = proc.stdout.splitlines()
    # Every script's own output first, then the summary, then the status.
    heading = lines.index(f"make bench: verdicts ({build}/bench/verdicts.txt)")
    assert ("rows of figures" in lines[:heading]) == (BENCH_MET in scripts)
    summary = lines[heading + 1:]
    assert summary == [line.format(*paths) for line in closing] + [f"make bench: exit {status}"]
    assert (build / "bench" / "verdicts.txt").read_text().splitlines() == summary[:-1]
