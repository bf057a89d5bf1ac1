"""Where the tool finds the built plug-in and the stand-in host, and the table
profiles the stand-in host proposes for a table name."""
import dataclasses
import os
import pathlib
import sys

# The build copies this package next to the plug-in's module (build/lib/velmorin_odds); the
# sources live in odds/velmorin_odds. Either way the repository is a few folders up.
PACKAGE = pathlib.Path(__file__).resolve().parent


class Unavailable(RuntimeError):
    """Something the tool needs is not built or not found; the message says what and how to get it."""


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


@dataclasses.dataclass(frozen=True)
class Table:
    name: str
    profile: str          # key of the stand-in host's profile that the name selects
    base_units: tuple     # candidates, in the host's order
    colour_max: float     # largest stake the table takes on a colour (max_bets()[6])


def table(name, casino="velmorin_odds", currency="EUR"):
    """The candidates and the colour maximum the stand-in host gives a table of that name, asked
    the way the plug-in asks the host: get_base_units and max_bets()[6]."""
    host = tavrinox()
    profile = host.profile_for(name)
    key = next(k for k, v in host.PROFILES.items() if v is profile)
    return Table(name=name, profile=key, base_units=tuple(host.get_base_units(casino, name, currency)),
                 colour_max=host.max_bets(casino, name)[6])
