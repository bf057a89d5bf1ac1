"""`pip install .`: the wheel built from the project's CMake files holds the
odds package and its solver, and nothing of the host's, and a fresh virtual
environment with that wheel alone runs the `velmorin-odds` command."""
import json
import os
import pathlib
import subprocess
import sys
import zipfile

import pytest

from support.child import subprocess_env
from support.modules import ROOT

pytestmark = [pytest.mark.needs("project_venv"), pytest.mark.skipif(
    bool(os.environ.get("LD_PRELOAD")),
    reason="the sanitizer run checks the modules' memory; the plain suite builds and installs the wheel")]


def clean_env():
    """The environment of a player's shell: nothing of the build or the tests on the path."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "VELMORIN_BUILD_DIR", "VELMORIN_HOSTSIM_DIR", "PYTHONHOME")}
    return env


def run(*command, cwd, timeout=600):
    proc = subprocess.run([str(c) for c in command], cwd=cwd, env=clean_env(), capture_output=True, text=True,
                          timeout=timeout)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return proc


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """(the wheel, the fresh environment's folder) after `pip wheel .` and an install of it."""
    out = tmp_path_factory.mktemp("wheel")
    # The build back end and CMake come from the project's environment (pinned), not from a download.
    run(sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "--wheel-dir", out / "dist",
        ROOT, cwd=out)
    [wheel] = (out / "dist").glob("velmorin_odds-*.whl")
    import venv  # not in the embeddable runtime
    env_dir = out / "env"
    venv.EnvBuilder(with_pip=True).create(env_dir)
    python = env_dir / "bin" / "python"
    run(python, "-m", "pip", "install", "--quiet", "--disable-pip-version-check", "-c",
        ROOT / "requirements-dev.txt", wheel, cwd=out)
    return wheel, env_dir


def test_the_wheel_holds_the_odds_package_only(installed):
    wheel, _ = installed
    names = zipfile.ZipFile(wheel).namelist()
    packages = {name.split("/", 1)[0] for name in names}
    [info] = packages - {"velmorin_odds"}
    assert info.startswith("velmorin_odds-") and info.endswith(".dist-info")
    assert [n for n in names if n.startswith("velmorin_odds/_velmorin_odds.")]
    # The host's modules and the stand-in host stay out of a Python environment, and so do the
    # parts that load them (the check of --simulate).
    for foreign in ("Velmorin.", "Add_strategy_Velmorin", "Tavrinox", "Live_Graph", "Percentages", "hostsim",
                    "velmorin_odds/host.py", "velmorin_odds/simulate.py"):
        assert not [n for n in names if foreign in n], foreign
    # The data the build writes: the table profiles and the version.
    assert {"velmorin_odds/tables.json", "velmorin_odds/version.txt"} <= set(names)
    assert "velmorin-odds = velmorin_odds.cli:command" in zipfile.ZipFile(wheel).read(
        next(n for n in names if n.endswith("entry_points.txt"))).decode()


def test_the_installed_command_runs_in_a_fresh_environment(installed, tmp_path):
    _, env_dir = installed
    command = env_dir / "bin" / "velmorin-odds"
    proc = run(command, "--help", cwd=tmp_path)
    assert proc.stdout.startswith("usage: velmorin-odds ")
    doc = json.loads(run(command, "--base-unit", "2", "--sessions", "3", "--json", cwd=tmp_path).stdout)
    # The same figures as the solver of the build.
    import velmorin_odds
    exact = velmorin_odds.solve(rules="live", base_unit=2.0, balance=100.0, goal=20.0, max_loss=50.0)
    assert doc["outcomes"] == exact["outcomes"] and doc["expected_profit"] == exact["expected_profit"]
    assert doc["sessions"]["sessions"] == 3
    # Imported from the environment, not from the source or build folders.
    where = run(env_dir / "bin" / "python", "-c", "import velmorin_odds; print(velmorin_odds.__file__)",
                cwd=tmp_path).stdout.strip()
    assert where.startswith(str(env_dir)), where
    # A table by name, and the money alone, as the build's own tool answers them.
    for args in (["--table", "Standard Roulette"], ["--balance", "100", "--goal", "20", "--max-loss", "50"]):
        installed_doc = json.loads(run(command, *args, "--thresholds", "0", "--json", cwd=tmp_path).stdout)
        built = subprocess.run([sys.executable, "-m", "velmorin_odds", *args, "--thresholds", "0", "--json"],
                               cwd=tmp_path, capture_output=True, text=True, timeout=300, env=subprocess_env())
        assert installed_doc == json.loads(built.stdout), args
    # The version of the same build.
    version = run(command, "--version", cwd=tmp_path).stdout
    assert version == f"velmorin-odds {(pathlib.Path(velmorin_odds.__file__).parent / 'version.txt').read_text()}"
    # The check against the built plug-in needs a source tree: one line, exit status 1.
    proc = subprocess.run([str(command), "--base-unit", "2", "--simulate", "1"], cwd=tmp_path, env=clean_env(),
                          capture_output=True, text=True, timeout=120)
    assert (proc.returncode, proc.stdout) == (1, "")
    assert proc.stderr.startswith("velmorin-odds: --simulate checks the built plug-in of a source tree") and \
        proc.stderr.count("\n") == 1, proc.stderr
