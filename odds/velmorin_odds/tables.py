"""The tables the tool knows by name: the stand-in host's profiles (the base
units it proposes, in its order, and its colour maximum), read from the
package's tables.json, which the build writes from the stand-in host's own
profiles module. A name selects a profile the host's way: the first profile
key contained in the lower-cased name, else the default profile."""
import dataclasses
import functools
import json
import pathlib

DATA = pathlib.Path(__file__).resolve().parent / "tables.json"


class Unavailable(RuntimeError):
    """Something the tool needs is not built or not found; the message says what and how to get it."""


@dataclasses.dataclass(frozen=True)
class Table:
    name: str
    profile: str          # key of the host's profile that the name selects
    base_units: tuple     # candidates, in the host's order
    colour_max: float     # largest stake the table takes on a colour


@functools.cache
def _data():
    try:
        return json.loads(DATA.read_text(encoding="utf-8"))
    except OSError as e:
        raise Unavailable(f"the table profiles are missing ({e.strerror}: {DATA}): build the package "
                          "(make build, or pip install .)") from None


def profile_key(name):
    data = _data()
    lowered = str(name).lower()
    return next((key for key in data["profiles"] if key in lowered), data["default"])


def table(name):
    """The candidates and the colour maximum the host gives a table of that name."""
    key = profile_key(name)
    profile = _data()["profiles"][key]
    return Table(name=name, profile=key, base_units=tuple(profile["base_units"]),
                 colour_max=profile["colour_max"])


def standard():
    """The host's default table, whose candidates answer a question given in money alone."""
    key = _data()["default"]
    return table(key)
