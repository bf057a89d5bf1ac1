"""Where the tool finds the built plug-in and the stand-in host of a source
tree, for --simulate. Like simulate, this module is part of the build's
package (build/lib/velmorin_odds) only, not of the wheel: an installed tool
has no plug-in to load."""
import os
import pathlib
import sys

from .tables import Unavailable  # noqa: F401  (raised here, caught by the command line)

# The build copies this package next to the plug-in's module (build/lib/velmorin_odds); the
# sources live in odds/velmorin_odds. Either way the repository is a few folders up.
PACKAGE = pathlib.Path(__file__).resolve().parent


def _repository():
    for folder in PACKAGE.parents:
        if (folder / "hostsim" / "Tavrinox.py").is_file():
            return folder
    return None


def build_dir():
    """The folder of the built plug-in: VELMORIN_BUILD_DIR, else the one this package was built into."""
    if os.environ.get("VELMORIN_BUILD_DIR"):
        return pathlib.Path(os.environ["VELMORIN_BUILD_DIR"]).resolve()
    if any(PACKAGE.parent.glob("Velmorin.*")):
        return PACKAGE.parent
    root = _repository()
    return (root / "build" / "lib") if root else PACKAGE.parent


def hostsim_dir():
    if os.environ.get("VELMORIN_HOSTSIM_DIR"):
        return pathlib.Path(os.environ["VELMORIN_HOSTSIM_DIR"]).resolve()
    root = _repository()
    return (root / "hostsim") if root else PACKAGE.parent / "hostsim"


def _on_path(folder):
    if str(folder) not in sys.path:
        sys.path.insert(0, str(folder))


def tavrinox():
    """The stand-in host's table module."""
    folder = hostsim_dir()
    if not (folder / "Tavrinox.py").is_file():
        raise Unavailable(f"the stand-in host is not in {folder} (set VELMORIN_HOSTSIM_DIR)")
    _on_path(folder)
    import Tavrinox
    return Tavrinox


def velmorin():
    """The built plug-in, loaded beside the stand-in host it imports at load."""
    tavrinox()
    folder = build_dir()
    if not any(folder.glob("Velmorin.*")):
        raise Unavailable(f"the Velmorin plug-in is not built in {folder}: run `make build` "
                          "(or set VELMORIN_BUILD_DIR)")
    _on_path(folder)
    import Velmorin
    import Percentages
    return Velmorin, Percentages
