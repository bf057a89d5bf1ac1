"""Where the built modules and the stand-in host are, and the test hooks of a
test build."""
import importlib.machinery
import os
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD_DIR = pathlib.Path(os.environ.get("VELMORIN_BUILD_DIR", ROOT / "build" / "lib"))
HOSTSIM_DIR = ROOT / "hostsim"
TESTS_DIR = ROOT / "tests"


def built_module(name):
    """The file of the built extension module `name`."""
    for suffix in importlib.machinery.EXTENSION_SUFFIXES:
        path = BUILD_DIR / f"{name}{suffix}"
        if path.exists():
            return path
    raise FileNotFoundError(f"{name} is not built in {BUILD_DIR}")


def built_installer():
    return built_module("Add_strategy_Velmorin")


def native_hooks():
    """The test hooks of the Velmorin library (`_velmorin_native`, which a
    test build's initialisation registers). A build without them skips the
    test, except under CI, where it fails."""
    import Velmorin  # noqa: F401 - its initialisation registers the hooks
    hooks = sys.modules.get("_velmorin_native")
    if hooks is None or getattr(hooks, "__file__", None) is not None:
        message = "the Velmorin library was built without its test hooks (VELMORIN_TEST_HOOKS=OFF)"
        if os.environ.get("CI"):
            pytest.fail(message)
        pytest.skip(message, allow_module_level=True)
    return hooks
