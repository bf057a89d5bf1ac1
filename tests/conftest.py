"""Puts the built modules and the stand-in host on sys.path for every test."""
import os
import sys

import pytest

from support.modules import BUILD_DIR, HOSTSIM_DIR, ROOT, TESTS_DIR  # noqa: F401

for path in (TESTS_DIR, HOSTSIM_DIR, BUILD_DIR):
    if str(path) not in sys.path:
        sys.path.insert(0, str(path))


def subprocess_env(*extra_paths):
    """Environment for a child interpreter that sees the same modules."""
    env = dict(os.environ)
    paths = [str(p) for p in extra_paths] + [str(BUILD_DIR), str(HOSTSIM_DIR), str(TESTS_DIR)]
    env["PYTHONPATH"] = os.pathsep.join(paths)
    return env


@pytest.fixture(autouse=True)
def namespace_as_it_was():
    """Puts the plug-in's namespace back as it was before each test, entries
    and their order: a monkeypatched name that was removed comes back at the
    end, and the frame tests check the order. Deleting and re-adding only
    str keys leaves the simulator's native path able to return."""
    import Velmorin
    namespace = vars(Velmorin)
    before = list(namespace.items())
    yield
    if list(namespace.items()) != before:
        kept = dict(before)
        for key in [key for key in namespace if key not in kept]:
            del namespace[key]
        for key, value in before:
            namespace.pop(key, None)
            namespace[key] = value
