"""The installer under test: the module imported in this process from a
folder without a front end, a home folder holding a copy of it, and the
helpers of the edit tests."""
import builtins
import contextlib
import importlib.util
import io
import os
import shutil
import sys
import tempfile

from support.modules import HOSTSIM_DIR, built_installer

FRONT_END = HOSTSIM_DIR / "frontend"


def import_installer(folder):
    """The module, imported in this process from a copy in `folder`, which
    holds no front end (its own run then only prints its four error lines,
    captured here); the same module once it has been."""
    if "Add_strategy_Velmorin" in sys.modules:
        return sys.modules["Add_strategy_Velmorin"]
    copy = folder / built_installer().name
    shutil.copy(built_installer(), copy)
    spec = importlib.util.spec_from_file_location("Add_strategy_Velmorin", copy)
    module = importlib.util.module_from_spec(spec)
    with contextlib.redirect_stdout(io.StringIO()):
        spec.loader.exec_module(module)
    sys.modules["Add_strategy_Velmorin"] = module
    return module


def make_home(folder, front_end=True, module=True, line_end="\n"):
    """A host folder: a copy of the built installer and of the sample front
    end (with the line ends given)."""
    folder.mkdir(parents=True, exist_ok=True)
    if module:
        shutil.copy(built_installer(), folder)
    if front_end:
        for name in ("index.html", "scripts.js"):
            text = (FRONT_END / name).read_text()
            (folder / name).write_bytes(text.replace("\n", line_end).encode())
    return folder


def leftovers(folder, keep):
    """Files of `folder` other than those in `keep` (a temporary file left)."""
    return sorted(set(os.listdir(folder)) - set(keep))


class FailingOs:
    """The module's `os`, with one function replaced by a failure."""

    def __init__(self, real, failing):
        self._real, self._failing = real, failing

    def __getattr__(self, name):
        if name == self._failing:
            def fail(*args):
                raise OSError(28, "No space left on device")
            return fail
        return getattr(self._real, name)


class CopyWatch:
    """The module's `open`, running `at_first_write(fd)` when the first text
    goes into a file it opened with an "x" mode (the edit writes the page's
    new text so, through a duplicate of its descriptor)."""

    def __init__(self, at_first_write):
        self.at_first_write, self.seen = at_first_write, []

    def __call__(self, file, mode="r", *args, **kwargs):
        real = builtins.open(file, mode, *args, **kwargs)
        if "x" not in mode:
            return real
        watch = self

        class Watched:
            def __getattr__(self, name):
                return getattr(real, name)

            def __enter__(self):
                return self

            def __exit__(self, *exc):
                return real.__exit__(*exc)

            def write(self, text):
                if not watch.seen:
                    watch.seen.append(watch.at_first_write(real.fileno()))
                return real.write(text)
        return Watched()


# The fragment and anchor line the page tests edit with.
CODE = "\nNEW 1\nNEW 2\n"
ANCHOR = "ANCHOR"


def edited(original, op="add_code_after_line", args=(CODE, ANCHOR)):
    """The bytes the plain rewrite (the transcription) gives `original`."""
    import installer_oracle
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "page")
        with open(path, "wb") as file:
            file.write(original)
        getattr(installer_oracle, op)(path, *args)
        with open(path, "rb") as file:
            return file.read()


def fill(volume):
    """Takes the volume's last free byte."""
    with open(volume / "filler", "wb", buffering=0) as file:
        for block in (b"\0" * 4096, b"\0"):
            with contextlib.suppress(OSError):
                while True:
                    file.write(block)
