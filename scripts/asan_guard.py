"""pytest plugin for sanitizer runs (scripts/asan-run loads it with -p).

The sanitizer runtimes are preloaded because the interpreter is not built
with them; only interpreters load our modules, so only child interpreters
need them. Any other program a test starts (the browser and its driver,
binutils) gets LD_PRELOAD removed from its environment: a preloaded
AddressSanitizer would change how it allocates, or stop it starting at all.
"""
import os
import shutil
import subprocess
import sys

_real_init = subprocess.Popen.__init__
_PYTHON = os.path.realpath(sys.executable)


def _is_interpreter(program):
    if program is None:
        return True
    found = shutil.which(os.fspath(program)) or os.fspath(program)
    real = os.path.realpath(found)
    return real == _PYTHON or os.path.basename(real).startswith("python")


def _program(args, kwargs):
    if kwargs.get("shell"):
        return None  # a shell may start an interpreter: leave it as it is
    if kwargs.get("executable"):
        return kwargs["executable"]
    if isinstance(args, (str, bytes, os.PathLike)):
        return args
    return next(iter(args), None)


def _init(self, args, *rest, **kwargs):
    if rest:  # bufsize, executable, ... by position: too old a style to guess at
        return _real_init(self, args, *rest, **kwargs)
    if not _is_interpreter(_program(args, kwargs)):
        env = dict(os.environ if kwargs.get("env") is None else kwargs["env"])
        if "LD_PRELOAD" in env:
            del env["LD_PRELOAD"]
            kwargs["env"] = env
    return _real_init(self, args, **kwargs)


def pytest_configure(config):
    if os.environ.get("LD_PRELOAD"):
        subprocess.Popen.__init__ = _init


def pytest_report_header(config):
    return "sanitizers: " + (os.environ.get("LD_PRELOAD") or "none preloaded")
