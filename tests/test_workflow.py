"""The release workflow: every action pinned to a release tag, the Windows job
on the host's platform, and its commands the ones `make` runs here (with the
Windows spelling of the paths). check-jsonschema and zizmor check the rest
(`make lint-workflow`)."""
import re
import shlex
import shutil
import subprocess

import pytest
import yaml

from support.modules import ROOT
from support.platform import plain_make_env

WORKFLOW = ROOT / ".github" / "workflows" / "release.yml"


@pytest.fixture(scope="module")
def workflow():
    return yaml.safe_load(WORKFLOW.read_text())


def steps(workflow, job):
    return workflow["jobs"][job]["steps"]


def commands(workflow, job):
    """Each `run` of the job, as words, with the venv's Windows paths in
    their Unix spelling."""
    found = []
    for step in steps(workflow, job):
        if "run" in step:
            text = step["run"].replace("\\", "/").replace(".venv/Scripts/python.exe", ".venv/bin/python")
            found.append(shlex.split(text))
    return found


def make_commands(target, **variables):
    """What `make -n` would run for `target`, as words per line."""
    args = [shutil.which("make"), "-n", "--no-print-directory", "-W", "requirements-dev.txt", target]
    args += [f"{k}={v}" for k, v in variables.items()]
    out = subprocess.run(args, cwd=ROOT, capture_output=True, text=True, check=True, env=plain_make_env()).stdout
    out = out.replace("\\\n", " ")
    return [shlex.split(line) for line in out.splitlines() if line.strip()]


def test_every_action_is_pinned_to_a_release_tag(workflow):
    used = [step["uses"] for job in workflow["jobs"].values() for step in job["steps"] if "uses" in step]
    assert used, "the workflow uses no action"
    for ref in used:
        assert re.fullmatch(r"actions/(checkout|setup-python|upload-artifact)@v\d+\.\d+\.\d+", ref), ref


def test_windows_job_is_the_hosts_platform(workflow):
    job = workflow["jobs"]["windows"]
    assert job["runs-on"] == "windows-2022"
    [python] = [s for s in job["steps"] if s.get("uses", "").startswith("actions/setup-python@")]
    assert python["with"] == {"python-version": "3.12", "architecture": "x64"}
    [upload] = [s for s in job["steps"] if s.get("uses", "").startswith("actions/upload-artifact@")]
    paths = upload["with"]["path"].split()
    assert {"dist/*.pyd", "dist/INSTALL.md", "dist/velmorin_check.py", "dist/SHA256SUMS"} <= set(paths)
    assert upload["with"]["if-no-files-found"] == "error"


@pytest.mark.needs("make")
def test_windows_job_runs_what_make_runs(workflow):
    """The pip installs, the packaging and the plain suite: same scripts,
    same lists and constraints, same arguments."""
    windows = commands(workflow, "windows")

    def python_runs(lines):
        return [line[line.index(".venv/bin/python") + 1:] for line in lines if ".venv/bin/python" in line]

    ran = python_runs(windows)
    pip_made = [line for line in python_runs(make_commands("venv", PYTHON="python3")) if line[:2] == ["-m", "pip"]]
    assert pip_made and [line for line in ran if line[:2] == ["-m", "pip"]] == pip_made
    [dist_made] = [line for line in python_runs(make_commands("dist")) if line[0] == "packaging/make_dist.py"]
    assert ["packaging/make_dist.py", "build-dist", "dist"] == dist_made
    assert dist_made in ran
    [suite] = [line for line in ran if line[:2] == ["-m", "pytest"]]
    [plain] = [line for line in make_commands("test-plain") if "pytest" in line]
    assert plain[plain.index("-m"):] == ["-m", "pytest", "-q", "tests"]
    assert [word for word in suite if word != "-rs"] == ["-m", "pytest", "-q", "tests"]


def test_linux_job_runs_make_test(workflow):
    assert ["make", "test"] in commands(workflow, "linux")
