"""Puts the built modules and the stand-in host on sys.path for every test;
imports none of them (a test that needs a build imports it)."""
import sys

import pytest

from support.modules import BUILD_DIR, HOSTSIM_DIR, ROOT, TESTS_DIR  # noqa: F401
from support.platform import NEEDS, check_needs

PACKAGING_DIR = ROOT / "packaging"

for path in (PACKAGING_DIR, TESTS_DIR, HOSTSIM_DIR, BUILD_DIR):
    if str(path) not in sys.path:
        sys.path.insert(0, str(path))


@pytest.fixture(scope="session")
def inst(tmp_path_factory):
    """The installer module, imported in this process (support/installer.py)."""
    from support.installer import import_installer
    return import_installer(tmp_path_factory.mktemp("installer-home"))


def pytest_configure(config):
    config.addinivalue_line(
        "markers", f"needs(*what): the test needs platform features ({', '.join(sorted(NEEDS))}); "
        "skipped where they are missing, except on Linux under CI")


def pytest_runtest_setup(item):
    check_needs(item)


@pytest.fixture(autouse=True)
def namespace_as_it_was():
    """Puts the plug-in's namespace back as it was before each test, entries
    and their order: a monkeypatched name that was removed comes back at the
    end, and the frame tests check the order. Deleting and re-adding only
    str keys leaves the simulator's native path able to return. Only a test
    run that has imported the plug-in has a namespace to keep: tests that
    need no build never import it."""
    velmorin = sys.modules.get("Velmorin")
    if velmorin is None:
        yield
        return
    namespace = vars(velmorin)
    before = list(namespace.items())
    yield
    if list(namespace.items()) != before:
        kept = dict(before)
        for key in [key for key in namespace if key not in kept]:
            del namespace[key]
        for key, value in before:
            namespace.pop(key, None)
            namespace[key] = value
