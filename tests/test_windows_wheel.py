"""The Windows package (`make dist-windows`) as a player takes it: the two
host modules, the player's check and the odds tool's wheel, each in
SHA256SUMS and the zip. The check, run from the unpacked zip on the official
CPython for Windows under Wine, passes the package's own modules laid out as
an unpacked host. The wheel: tagged cp312-cp312-win_amd64, the package and
its solver module alone, with a RECORD that matches its files; installed by
pip on that runtime, it runs, and its solver and command give what the Linux
build gives, to the last bit.

The night of play (`--sessions`) and the picture (`--plot`) need numpy, whose
Windows wheels do not import under Wine (a C runtime function Wine lacks):
they are not run here. Everything else of the tool needs the standard library
and the solver module only."""
import ast
import base64
import csv
import hashlib
import io
import os
import pathlib
import re
import shutil
import subprocess
import sys
import zipfile

import pytest

from support.child import subprocess_env
from support.modules import ROOT
from support.platform import plain_make_env, project_version
import velmorin_odds

pytestmark = [pytest.mark.needs("make", "mingw", "wine", "project_venv"), pytest.mark.skipif(
    bool(os.environ.get("LD_PRELOAD")),
    reason="the sanitizer run checks the modules' memory; the plain suite builds and runs the Windows wheel")]

TAG = "cp312-cp312-win_amd64"
SOLVER = "_velmorin_odds.cp312-win_amd64.pyd"
# The runtime and its Wine prefix, where mk/windows.mk makes them.
WIN_DIR = ROOT / "build-windows"

# Prints where the package and its solver were imported from, then the
# solve's result, or the type and text of what it raised.
SOLVE = """
import ast, os, sys
import velmorin_odds
from velmorin_odds import _velmorin_odds
print(os.path.dirname(velmorin_odds.__file__))
print(os.path.basename(_velmorin_odds.__file__))
try:
    print(repr(velmorin_odds.solve(**ast.literal_eval(sys.argv[1]))))
except Exception as e:
    print(repr((type(e).__name__, str(e))))
"""
# What the launcher of a console command does, from the installed entry point.
CONSOLE = """
import sys
from importlib.metadata import entry_points
[command] = entry_points(group="console_scripts", name="velmorin-odds")
sys.argv[0] = command.name
sys.exit(command.load()())
"""
# Number 1 (red) never comes up and the zero twice as often: the colours differ.
BIASED = [2 / 37, 0.0] + [1 / 37] * 35


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    """(the folder `make dist-windows` filled, what make printed)."""
    base = tmp_path_factory.mktemp("windows-package").resolve()
    proc = subprocess.run([shutil.which("make"), "--no-print-directory", "dist-windows", "windows-runtime",
                           f"WIN_DIST_DIR={base / 'dist'}", f"WIN_WHEEL_DIR={base / 'wheel'}"], cwd=ROOT,
                          env=plain_make_env(), capture_output=True, text=True, timeout=1800)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return base / "dist", proc.stdout + proc.stderr


@pytest.fixture(scope="module")
def installed(package, tmp_path_factory):
    """(the wheel, the folder pip on the Windows runtime installed it into)."""
    [wheel] = package[0].glob("velmorin_odds-*.whl")
    base = tmp_path_factory.mktemp("windows-wheel").resolve()
    # pip runs from its own wheel, as `py -m pip` would from an installed one.
    proc = subprocess.run([sys.executable, "-m", "pip", "download", "--quiet", "--disable-pip-version-check",
                           "--no-deps", "-c", str(ROOT / "requirements-dev.txt"), "-d", str(base), "pip"],
                          capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    [pip] = base.glob("pip-*.whl")
    target = base / "site-packages"
    proc = wine_python("-m", "pip", "install", "--no-index", "--no-deps", "--disable-pip-version-check", "--target",
                       str(target), str(wheel), pythonpath=pip, cwd=base)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return wheel, target


def wine_python(*args, pythonpath=None, cwd):
    """python ARGS on the Windows runtime under Wine, with `pythonpath` alone on its path."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "VELMORIN_BUILD_DIR", "VELMORIN_HOSTSIM_DIR", "PYTHONHOME")
           and not k.startswith("PIP_")}
    if pythonpath is not None:
        env["PYTHONPATH"] = str(pythonpath)
    return subprocess.run([str(ROOT / "windows" / "wine-python"), str(WIN_DIR / "runtime"), str(WIN_DIR / "wineprefix"),
                           *args], cwd=cwd, env=env, capture_output=True, text=True, timeout=600)


def on_windows(target, *args):
    """python ARGS on the Windows runtime under Wine, with `target` alone on its path."""
    return wine_python(*args, pythonpath=target, cwd=target)


def on_linux(*args):
    """python ARGS with the Linux build's package."""
    return subprocess.run([sys.executable, *args], env=subprocess_env(hostsim=False), capture_output=True,
                          text=True, timeout=600)


def test_the_package_holds_the_pair_the_check_and_the_wheel_each_with_its_checksum(package):
    dist, said = package
    version = project_version()
    shipped = ["Velmorin.cp312-win_amd64.pyd", "Add_strategy_Velmorin.cp312-win_amd64.pyd", "INSTALL.md",
               "velmorin_check.py", f"velmorin_odds-{version}-{TAG}.whl"]
    archive = f"velmorin-{version}-cp312-win_amd64.zip"
    assert sorted(p.name for p in dist.iterdir()) == sorted(shipped + ["SHA256SUMS", archive])
    # Lower-case hex, two blanks, the name: what `sha256sum -c` reads and INSTALL.md tells a player to compare.
    listed = [re.fullmatch(r"([0-9a-f]{64})  (\S+)", line).groups() for line in
              (dist / "SHA256SUMS").read_text().splitlines()]
    assert [name for _, name in listed] == shipped
    assert all(hashlib.sha256((dist / name).read_bytes()).hexdigest() == digest for digest, name in listed)
    with zipfile.ZipFile(dist / archive) as zipped:
        assert sorted(zipped.namelist()) == sorted(f"velmorin-{version}/{n}" for n in shipped + ["SHA256SUMS"])
        for name in shipped + ["SHA256SUMS"]:
            assert zipped.read(f"velmorin-{version}/{name}") == (dist / name).read_bytes(), name
    # Made without REPORT_SENDER (the make run's environment has none): said in a line of its own.
    assert "make-dist: warning: no REPORT_SENDER given: the reports of this package are sent from " \
           "reports@velmorin.invalid, a placeholder" in said


def test_the_players_check_passes_the_package_laid_out_as_an_unpacked_host(package, tmp_path):
    """The player's steps: the zip unpacked on Windows, the plug-in put into the host's folder and the
    installer beside the front end's pages, then the check, in a user folder whose name is not ASCII."""
    dist, _ = package
    version = project_version()
    user = tmp_path / "users" / "Zoë Ünal"
    downloads, host = user / "Downloads", user / "RouletteHost"
    (host / "web").mkdir(parents=True)
    downloads.mkdir()
    [archive] = dist.glob("*.zip")
    unpacked = wine_python("-m", "zipfile", "-e", str(archive), str(downloads), cwd=user)
    assert unpacked.returncode == 0, unpacked.stderr
    files = downloads / f"velmorin-{version}"
    shutil.copy(files / "Velmorin.cp312-win_amd64.pyd", host)
    shutil.copy(files / "Add_strategy_Velmorin.cp312-win_amd64.pyd", host / "web")
    for page in ("index.html", "scripts.js"):
        shutil.copy(ROOT / "hostsim" / "frontend" / page, host / "web")
    pages = {page: (host / "web" / page).read_bytes() for page in ("index.html", "scripts.js")}
    proc = wine_python(str(files / "velmorin_check.py"), str(host), str(host / "web"), cwd=user)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[0].startswith(f"Velmorin check {version} on CPython 3.12.") and "(64-bit, win32)" in lines[0]
    assert sum(line.endswith(f": checksum as in the package of Velmorin {version}") for line in lines) == 2
    assert "  installer   loads, and its edits go in on a copy of your front end, nothing printed (4 of 4 pieces " \
           "in place after it)" in lines
    assert lines[-1] == "all well: nothing was changed"
    assert {page: (host / "web" / page).read_bytes() for page in pages} == pages
    assert sorted(p.name for p in (host / "web").iterdir()) == [
        "Add_strategy_Velmorin.cp312-win_amd64.pyd", "index.html", "scripts.js"]


def test_the_wheel_is_tagged_for_windows_and_holds_the_odds_package_only(installed):
    wheel, target = installed
    assert wheel.name == f"velmorin_odds-{project_version()}-{TAG}.whl"
    info = f"velmorin_odds-{project_version()}.dist-info"
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        # The package's sources but the check of --simulate (it loads a source tree's plug-in), and
        # the data the build writes, as the Linux build wrote it.
        sources = {f"velmorin_odds/{p.name}": p.read_bytes() for p in (ROOT / "odds" / "velmorin_odds").glob("*.py")
                   if p.name not in ("host.py", "simulate.py")}
        built = pathlib.Path(velmorin_odds.__file__).parent
        sources.update({f"velmorin_odds/{name}": (built / name).read_bytes() for name in ("tables.json", "version.txt")})
        assert sorted(n for n in names if not n.startswith(info + "/")) == sorted([*sources, f"velmorin_odds/{SOLVER}"])
        assert {n: archive.read(n) for n in sources} == sources
        fields = archive.read(f"{info}/WHEEL").decode().splitlines()
        assert [f for f in fields if f.startswith("Tag:")] == [f"Tag: {TAG}"] and "Root-Is-Purelib: false" in fields
        assert "velmorin-odds = velmorin_odds.cli:command" in archive.read(f"{info}/entry_points.txt").decode()
        # RECORD: every file of the wheel once, with its digest and size (RECORD itself with neither).
        record = {row[0]: row[1:] for row in csv.reader(io.StringIO(archive.read(f"{info}/RECORD").decode()))}
        assert sorted(record) == sorted(names) and record.pop(f"{info}/RECORD") == ["", ""]
        for name, (digest, size) in record.items():
            data = archive.read(name)
            expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            assert (digest, size) == (f"sha256={expected}", str(len(data))), name
    # The solver exports its entry point alone and needs the runtime's DLL and the system's only.
    import check_binary
    assert check_binary.problems(target / "velmorin_odds" / SOLVER, "_velmorin_odds", verbose=False) == []


@pytest.mark.parametrize("settings", [
    dict(rules="simulator", base_unit=1, balance=100, goal=20, max_loss=50),
    dict(rules="live", base_unit=0.2, balance=100, goal=20, max_loss=50, mode="Conservative", swap_after=3,
         table_max=5),
    dict(rules="live", base_unit=0.5, balance=60, goal=15, max_loss=40, swap_after=2, wheel=BIASED, color="Black",
         threads=3),
    dict(rules="live", base_unit=0.2, balance=100, goal=20, max_loss=50, max_states=1000),
], ids=["simulator", "live-table-max", "live-biased-wheel", "past-the-state-budget"])
def test_the_installed_solver_gives_the_linux_result_on_windows(installed, settings):
    _, target = installed
    windows, linux = on_windows(target, "-c", SOLVE, repr(settings)), on_linux("-c", SOLVE, repr(settings))
    assert windows.returncode == 0 and linux.returncode == 0, windows.stderr + linux.stderr
    folder, solver, result = windows.stdout.splitlines()
    # Imported from the install, not from a build folder.
    assert folder.lower() == ("Z:" + str(target / "velmorin_odds").replace("/", "\\")).lower() and solver == SOLVER
    assert ast.literal_eval(result) == ast.literal_eval(linux.stdout.splitlines()[2])
    if "max_states" in settings:
        assert ast.literal_eval(result)[0] == "StateBudgetExceeded"


@pytest.mark.parametrize("args", [
    ["--candidates", "0.5,1,2", "--balance", "100", "--goal", "20", "--max-loss", "50", "--thresholds", "0,3"],
    ["--base-unit", "0.5", "--mode", "Conservative", "--table-max", "20", "--json", "--exact-balances"],
], ids=["table", "json"])
def test_the_command_prints_on_windows_what_it_prints_on_linux(installed, args):
    _, target = installed
    windows, linux = on_windows(target, "-m", "velmorin_odds", *args), on_linux("-m", "velmorin_odds", *args)
    assert windows.returncode == 0 and linux.returncode == 0, windows.stderr + linux.stderr
    assert windows.stdout == linux.stdout and linux.stdout.strip()


def test_the_console_command_of_the_wheel_runs_on_windows(installed):
    _, target = installed
    proc = on_windows(target, "-c", CONSOLE, "--help")
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.startswith("usage: velmorin-odds ") and "--base-unit" in proc.stdout
