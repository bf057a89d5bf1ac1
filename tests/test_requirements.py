"""The tool lists: every package in the project's virtual environment is one
the constraints file pins, at the pinned version, and every list `make`
installs from names only packages that file pins."""
import importlib.metadata
import re

import pytest

from support.modules import ROOT


def pinned():
    pins = {}
    for line in (ROOT / "requirements-dev.txt").read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            name, version = re.fullmatch(r"([A-Za-z0-9_.-]+)==([^\s;]+)", line).groups()
            pins[canonical(name)] = version
    return pins


def canonical(name):
    return re.sub(r"[-_.]+", "-", name).lower()


@pytest.mark.parametrize("listing", ["requirements-demo.txt", "requirements-test.txt"])
def test_every_listed_package_is_pinned(listing):
    names = [line.split("#", 1)[0].strip() for line in (ROOT / listing).read_text().splitlines()]
    names = [n for n in names if n]
    assert names and all(re.fullmatch(r"[A-Za-z0-9_.-]+", n) for n in names), "versions belong in requirements-dev.txt"
    assert [n for n in names if canonical(n) not in pinned()] == []


@pytest.mark.needs("project_venv")
def test_the_virtual_environment_holds_pinned_versions_only():
    pins = pinned()
    installed = {canonical(d.metadata["Name"]): d.version for d in importlib.metadata.distributions()}
    assert {n: v for n, v in installed.items() if pins.get(n) != v} == {}
