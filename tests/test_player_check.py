"""The player's check (packaging/velmorin_check.py), run as a player runs it:
a new interpreter, the two modules where a player puts them (the plug-in in
the host's folder, the installer beside the front end's pages), no path to
the build. It loads both, estimates on the stand-in wheel, says where the
installer writes, and leaves every file of the player's as it was."""
import importlib.machinery
import os
import shutil
import subprocess
import sys

import pytest

import make_dist
import velmorin_check
from support.modules import HOSTSIM_DIR, ROOT, built_module
from support.platform import project_version

CHECK = ROOT / "packaging" / "velmorin_check.py"
SUFFIX = importlib.machinery.EXTENSION_SUFFIXES[0]
ANCHOR_1 = '<option value="Calderis">Calderis</option> '


@pytest.fixture
def host(tmp_path):
    """(plug-in folder, front-end folder) of an unpacked host, as INSTALL.md lays it out."""
    plugin, front = tmp_path / "Host", tmp_path / "Host" / "web"
    front.mkdir(parents=True)
    shutil.copy(built_module("Velmorin"), plugin)
    shutil.copy(built_module("Add_strategy_Velmorin"), front)
    for page in ("index.html", "scripts.js"):
        shutil.copy(HOSTSIM_DIR / "frontend" / page, front)
    return plugin, front


def snapshot(folder):
    """Every file and folder under `folder`, with each file's bytes and modification time."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in dirnames:
            found[os.path.relpath(os.path.join(dirpath, name), folder)] = "folder"
        for name in filenames:
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = (f.read(), os.stat(path).st_mtime_ns)
    return found


def player_env(**extra):
    """This process's environment without a path to the build or the stand-in host (what a sanitizer
    run preloads stays)."""
    env = {k: v for k, v in os.environ.items() if k not in (
        "PYTHONPATH", "PYTHONHOME", "VELMORIN_BUILD_DIR", "VELMORIN_HOSTSIM_DIR", "VELMORIN_REPORT_SENDER_ADDRESS")}
    env.update(extra)
    return env


def run_check(tmp_path, *args, script=CHECK, env=None):
    """The check in a new interpreter, its temporary files in a folder of the test's."""
    temp = tmp_path / "temp"
    temp.mkdir(exist_ok=True)
    environment = player_env(TMP=str(temp), TEMP=str(temp), TMPDIR=str(temp), **(env or {}))
    proc = subprocess.run([sys.executable, str(script), *map(str, args)], env=environment, cwd=tmp_path,
                          capture_output=True, text=True, timeout=300)
    assert list(temp.iterdir()) == [], "the check left its temporary copies behind"
    return proc


def shipped_check(tmp_path, digests):
    """The check as the package ships it, with the version and these checksums written in."""
    path = tmp_path / "velmorin_check.py"
    path.write_text(make_dist.check_script(project_version(), digests), newline="\n")
    return path


def digest(path):
    import hashlib
    return hashlib.sha256(path.read_bytes()).hexdigest()


def test_the_check_loads_both_modules_estimates_and_changes_nothing(host, tmp_path):
    plugin, front = host
    before = snapshot(plugin)
    proc = run_check(tmp_path, plugin, front)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[0].startswith("Velmorin check (source tree) on CPython 3.12.") and \
        lines[0].endswith("it changes nothing")
    velmorin, installer = plugin / f"Velmorin{SUFFIX}", front / f"Add_strategy_Velmorin{SUFFIX}"
    assert f"  plug-in     {velmorin}: no package checksum in this copy of the check: not compared" in lines
    assert f"  installer   {installer}: no package checksum in this copy of the check: not compared" in lines
    [estimate] = [line for line in lines if line.startswith("  estimate    ")]
    percent = float(estimate.split()[1])
    assert velmorin_check.estimate_problem(percent) is None, estimate
    assert "  installer   loads, and its edits go in on a copy of your front end, nothing printed (4 of 4 pieces " \
           "in place after it)" in lines
    assert f"  writes to   {front / 'index.html'} and {front / 'scripts.js'}, beside its own file, at the host's " \
           "next start (an unpacked host)" in lines
    assert lines[-1] == "all well: nothing was changed" and "problem" not in proc.stdout
    assert snapshot(plugin) == before


def test_the_estimate_is_reproducible_and_what_a_sound_build_gives(host, tmp_path):
    """The stand-in wheel is seeded: the figure is the same at every run, here and on Windows."""
    plugin, front = host
    runs = [run_check(tmp_path, plugin, front).stdout for _ in range(2)]
    shown = [[line for line in out.splitlines() if line.startswith("  estimate    ")] for out in runs]
    assert shown[0] == shown[1] and len(shown[0]) == 1


@pytest.mark.parametrize("off_by, judged_sound", [(0, True), (0.99, True), (-0.99, True), (1.01, False), (-1.01, False),
                                                   (-47.77, False)])
def test_the_estimate_is_judged_against_the_exact_figure(off_by, judged_sound):
    percent = velmorin_check.EXACT_PERCENT + off_by * velmorin_check.TOLERANCE
    assert (velmorin_check.estimate_problem(percent) is None) == judged_sound


def test_the_exact_figure_is_the_solvers():
    velmorin_odds = pytest.importorskip("velmorin_odds")
    solved = velmorin_odds.solve(rules="simulator", base_unit=1, balance=100, goal=20, max_loss=50)
    assert velmorin_check.EXACT_PERCENT == pytest.approx(100 * solved["outcomes"]["yes"], abs=1e-9)
    assert velmorin_check.SETTING == dict(base_unit=1, initial_balance=100, goal=20, max_loss=50)


def test_the_shipped_check_compares_the_modules_with_the_package(host, tmp_path):
    plugin, front = host
    velmorin, installer = plugin / f"Velmorin{SUFFIX}", front / f"Add_strategy_Velmorin{SUFFIX}"
    good = shipped_check(tmp_path, {"Velmorin": digest(velmorin), "Add_strategy_Velmorin": digest(installer)})
    proc = run_check(tmp_path, plugin, front, script=good)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    version = project_version()
    assert proc.stdout.startswith(f"Velmorin check {version} on CPython 3.12.")
    assert f"  plug-in     {velmorin}: checksum as in the package of Velmorin {version}" in proc.stdout.splitlines()

    wrong = shipped_check(tmp_path, {"Velmorin": "0" * 64, "Add_strategy_Velmorin": digest(installer)})
    proc = run_check(tmp_path, plugin, front, script=wrong)
    assert proc.returncode == 1
    assert f"problem: {velmorin}: not the file of the package of Velmorin {version} (SHA-256 {digest(velmorin)})" \
        in proc.stdout.splitlines()
    assert proc.stdout.splitlines()[-1] == "1 problem: nothing was changed"


def test_the_check_says_when_the_front_end_holds_the_strategy_already(host, tmp_path):
    plugin, front = host
    # The host's start once: the installer imported from its folder edits the pages beside it.
    installed = subprocess.run([sys.executable, "-I", "-c", f"import sys; sys.path.insert(0, {str(front)!r}); "
                                "import Add_strategy_Velmorin"], env=player_env(), capture_output=True, text=True,
                               timeout=120)
    assert installed.returncode == 0 and installed.stdout == "", installed.stdout + installed.stderr
    before = snapshot(plugin)
    proc = run_check(tmp_path, plugin, front)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert "  installer   loads; your front end holds the strategy already: nothing more goes in" in \
        proc.stdout.splitlines()
    assert snapshot(plugin) == before


def test_a_front_end_the_installer_cannot_edit_is_a_problem_and_left_alone(host, tmp_path):
    plugin, front = host
    page = front / "index.html"
    page.write_bytes(page.read_bytes().replace(ANCHOR_1.encode(), b"<option>renamed</option>"))
    before = snapshot(plugin)
    proc = run_check(tmp_path, plugin, front)
    assert proc.returncode == 1, proc.stdout + proc.stderr
    assert (f"problem: the installer says, on a copy of your front end: Target line '{ANCHOR_1}' not found in file. "
            "Code not added.") in proc.stdout.splitlines()
    assert snapshot(plugin) == before


def test_a_page_that_is_not_text_is_the_installers_problem_not_the_checks(host, tmp_path):
    plugin, front = host
    (front / "index.html").write_bytes(b"\x81\x8d\x8f\x90\x9d\xff\xfe" * 3)  # text in no encoding of a host
    proc = run_check(tmp_path, plugin, front)
    assert proc.returncode == 1 and "Traceback" not in proc.stdout + proc.stderr, proc.stdout + proc.stderr
    problems = [line for line in proc.stdout.splitlines() if line.startswith("problem: ")]
    assert problems and all(line.startswith("problem: the installer says, on a copy of your front end: ")
                            for line in problems), problems


@pytest.mark.parametrize("remove, problem", [
    ("Velmorin", "no Velmorin{suffix} in {plugin}"),
    ("Add_strategy_Velmorin", "no Add_strategy_Velmorin{suffix} in {front}"),
    ("index.html", "no index.html in {front}: the installer has nothing to edit there"),
])
def test_a_missing_file_is_named(host, tmp_path, remove, problem):
    plugin, front = host
    target = {"Velmorin": plugin / f"Velmorin{SUFFIX}", "index.html": front / "index.html",
              "Add_strategy_Velmorin": front / f"Add_strategy_Velmorin{SUFFIX}"}[remove]
    target.unlink()
    proc = run_check(tmp_path, plugin, front)
    assert proc.returncode == 1
    assert "problem: " + problem.format(suffix=SUFFIX, plugin=plugin, front=front) in proc.stdout.splitlines()


def test_the_report_sender_is_said(host, tmp_path):
    plugin, front = host
    proc = run_check(tmp_path, plugin, front, env={"VELMORIN_REPORT_SENDER_ADDRESS": "casino@player.example"})
    assert "  reports     sent from casino@player.example (VELMORIN_REPORT_SENDER_ADDRESS)" in proc.stdout.splitlines()
    proc = run_check(tmp_path, plugin, front)
    assert "  reports     VELMORIN_REPORT_SENDER_ADDRESS is not set: sent from the address built into Velmorin" \
        in proc.stdout.splitlines()


@pytest.mark.parametrize("args", [[], ["a", "b", "c"]])
def test_a_wrong_command_line_is_one_line_and_status_2(tmp_path, args):
    proc = run_check(tmp_path, *args)
    assert proc.returncode == 2 and proc.stdout == ""
    assert proc.stderr == "usage: python velmorin_check.py PLUGIN_FOLDER [FRONT_END_FOLDER]: one or two folders\n"


def test_help_says_what_the_check_does(tmp_path):
    proc = run_check(tmp_path, "--help")
    assert proc.returncode == 0 and proc.stdout.startswith("Velmorin's check before the first live run")
    assert "usage: python velmorin_check.py PLUGIN_FOLDER [FRONT_END_FOLDER]" in proc.stdout

