"""What a test may need beyond the portable core of the suite, and whether
this platform has it; the version and tools of the build.

A test says `@pytest.mark.needs("name", ...)`; where a need is missing the
test is skipped, except on Linux under CI, where `make test` runs every test
and a missing need is a failure (conftest.py applies `check_needs`). The one
exception there is a need Linux can never have (ELSEWHERE): `make test`
runs those tests in its windows stage, on the Windows runtime under Wine.
What that runtime lacks is declared here too, each with why."""
import importlib.util
import os
import re
import shutil
import signal
import sys

import pytest

from support.modules import ROOT

LINUX = sys.platform.startswith("linux")


def _importable(name):
    return importlib.util.find_spec(name) is not None


def chromium_path():
    """The Chromium the browser test drives: $VELMORIN_CHROMIUM, else the one on PATH."""
    path = os.environ.get("VELMORIN_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    return path if path and os.access(path, os.X_OK) else None


def _binary_tools():
    import check_binary
    return check_binary.available()


NEEDS = {
    # GNU tools as a Linux distribution has them (a Windows PATH may hold
    # MinGW copies, which do not read the modules built there).
    "binutils": lambda: LINUX and all(shutil.which(t) for t in ("nm", "readelf", "strip", "sha256sum")),
    "binary_tools": _binary_tools,
    # Playwright for Python and a Chromium executable (make browser-deps);
    # the Windows test runtime has neither.
    "browser": lambda: _importable("playwright") and chromium_path() is not None,
    # The probe module of a test build (abi/): the headers' figures.
    "abi_probe": lambda: _importable("_velmorin_abi"),
    # The Windows test runtime has no numpy: its import calls a function of
    # the universal C runtime that Wine does not implement.
    "matplotlib": lambda: _importable("matplotlib"),
    "numpy": lambda: _importable("numpy"),
    # CPython's test module: the embeddable runtime does not ship it.
    "testcapi": lambda: _importable("_testcapi"),
    # Popen.send_signal(SIGINT) to a child; Windows has console events instead.
    "posix_signals": lambda: os.name == "posix",
    # Debian's MinGW-w64 (make windows-deps): Windows modules compiled and read here.
    "mingw": lambda: LINUX and all(shutil.which(t) for t in ("x86_64-w64-mingw32-gcc-posix",
                                                            "x86_64-w64-mingw32-objdump")),
    "make": lambda: os.name == "posix" and shutil.which("make") is not None,  # the Makefile is for bash
    "setitimer": lambda: hasattr(signal, "setitimer"),
    "posix_file_modes": lambda: os.name == "posix",
    # /proc: a folder no one can write a file into.
    # A limit on the address space (resource.setrlimit).
    "rlimit": lambda: _importable("resource"),
    "proc": lambda: LINUX and os.path.isdir("/proc"),
    # The project's .venv is the running interpreter (not the Windows runtime).
    "project_venv": lambda: os.path.realpath(sys.prefix) == os.path.realpath(ROOT / ".venv"),
    # root may give a file to another user (os.chown).
    "root": lambda: hasattr(os, "geteuid") and os.geteuid() == 0,
    "symlinks": lambda: os.name == "posix",
    "valgrind": lambda: shutil.which("valgrind") is not None,
    # Root on Linux: tiny tmpfs volumes, device nodes, file attributes and
    # runs as another user (setpriv), for the installer's page-safety cases.
    "linux_root": lambda: LINUX and os.geteuid() == 0 and all(
        shutil.which(t) for t in ("mount", "umount", "chattr", "setpriv")),
    # Debian's Wine (make windows-deps): the Windows runtime run here, from Linux.
    "wine": lambda: LINUX and all(os.access(f"/usr/lib/wine/{t}", os.X_OK) for t in ("wine64", "wineserver64")),
    "windres": lambda: LINUX and (shutil.which("x86_64-w64-mingw32-windres") or shutil.which("windres")) is not None,
    "windows": lambda: sys.platform == "win32",
}

# Needs Linux never has, with where `make test` meets them instead.
ELSEWHERE = {"windows": "the windows stage of make test runs it on CPython for Windows"}


def check_needs(item):
    for mark in item.iter_markers("needs"):
        for need in mark.args:
            if need not in NEEDS:
                pytest.fail(f"unknown need {need!r}; known: {', '.join(sorted(NEEDS))}", pytrace=False)
            if not NEEDS[need]():
                reason = f"needs {need}, which this platform lacks"
                if LINUX and need in ELSEWHERE:
                    reason += f" ({ELSEWHERE[need]})"
                if LINUX and os.environ.get("CI") and need not in ELSEWHERE:
                    pytest.fail(reason + " (every test runs on Linux under CI)", pytrace=False)
                pytest.skip(reason)


def child_env(**extra):
    """A minimal environment for a child interpreter: PATH, and on Windows
    what the runtime needs to start (SYSTEMROOT and friends)."""
    keep = ("PATH", "SYSTEMROOT", "SystemRoot", "WINDIR", "TEMP", "TMP") if os.name == "nt" else ()
    env = {key: os.environ[key] for key in keep if key in os.environ}
    env.setdefault("PATH", os.defpath)
    env.update(extra)
    return env


def masked(text, path, placeholder):
    """`text` with the folder or file `path` written as `placeholder`, also
    where the text holds it as repr() writes it (an OSError's message does):
    on Windows that doubles each backslash."""
    path = str(path)
    return text.replace(repr(path)[1:-1], placeholder).replace(path, placeholder)


def written_text(text):
    """The bytes a text-mode write of `text` leaves in a file here: each line
    feed becomes the platform's line end (CR LF on Windows)."""
    return text.replace("\n", os.linesep).encode()


def project_version():
    """The version of the CMake project, the one number every artefact carries."""
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"^project\(Velmorin VERSION (\d+\.\d+\.\d+)\b", text, re.MULTILINE).group(1)


def cmake_executable():
    """The CMake of the project's .venv, else the one on PATH."""
    for venv_cmake in (ROOT / ".venv" / "bin" / "cmake", ROOT / ".venv" / "Scripts" / "cmake.exe"):
        if venv_cmake.exists():
            return str(venv_cmake)
    return shutil.which("cmake")


# What a calling make passes down to a make run by a test: its flags, and
# command-line variables, which make also exports (`make test
# HARDENING_CHECKS=` would otherwise change what the make run here plans).
MAKE_INHERITED = ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES", "HARDENING_CHECKS", "TEST_DEPS",
                  "TEST_SETUP", "BUILD", "BUILD_TYPE", "CMAKE_ARGS", "ARGS", "REPORT_SENDER", "DIST_BUILD",
                  "DIST_DIR", "ASAN_BUILD", "HARDEN_BUILD")


def plain_make_env():
    return {k: v for k, v in os.environ.items() if k not in MAKE_INHERITED}
