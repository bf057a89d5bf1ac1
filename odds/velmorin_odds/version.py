"""The version of the build this package comes from, as the build wrote it
(version.txt): the project's version, with "+dev.g<commit>" when it was built
from a git checkout past the release's tag."""
import pathlib

DATA = pathlib.Path(__file__).resolve().parent / "version.txt"


def version():
    try:
        return DATA.read_text(encoding="utf-8").strip()
    except OSError:
        return "(version unknown: the package was not built)"
