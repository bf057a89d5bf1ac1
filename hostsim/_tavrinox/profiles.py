"""What differs between tables (chips, proposed base units, limits) and the
fields of the layout: the numbers each covers and what it pays."""
import dataclasses

RED = frozenset((1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36))
BLACK = frozenset(range(1, 37)) - RED


@dataclasses.dataclass(frozen=True)
class TableProfile:
    """What differs between tables: chips, proposed base units and limits.

    max_bets holds the largest stake per field kind, in money:
    0 straight, 1 split, 2 street, 3 corner, 4 six line, 5 dozen or column,
    6 colour (and the other even chances).
    """
    chips: tuple
    base_units: tuple
    max_bets: tuple
    currency: str = "EUR"


# Looked up by table name: the first key contained in the lower-cased name wins.
PROFILES = {
    "micro": TableProfile(
        chips=(0.1, 0.2, 0.5, 1, 2, 5, 10, 25),
        base_units=(0.1, 0.2, 0.5, 1, 2),
        max_bets=(20, 40, 60, 80, 120, 250, 500)),
    "high": TableProfile(
        chips=(1, 5, 25, 100, 500, 1000),
        base_units=(1, 2, 5, 10, 25),
        max_bets=(500, 1000, 1500, 2000, 3000, 7500, 15000)),
    "standard": TableProfile(
        chips=(0.1, 0.5, 1, 2, 5, 10, 25, 100),
        base_units=(0.1, 0.2, 0.5, 1, 2, 5),
        max_bets=(100, 200, 300, 400, 600, 1500, 2500)),
}
DEFAULT_PROFILE = "standard"

# Return per unit laid (stake included) and the max_bets entry of each field kind.
FIELD_KINDS = {"colour": (2, 6), "dozen": (3, 5), "column": (3, 5), "six": (6, 4)}


def field_numbers(field):
    kind, _, index = field.partition(":")
    if kind == "red":
        return RED
    if kind == "black":
        return BLACK
    n = int(index)
    if kind == "dozen":
        return frozenset(range(12 * n - 11, 12 * n + 1))
    if kind == "column":
        return frozenset(range(n, 37, 3))
    # A six line starts at street n of the layout: six 3 covers 7 to 12, six 9 covers 25 to 30.
    return frozenset(range(3 * n - 2, 3 * n + 4))


def field_kind(field):
    kind = field.partition(":")[0]
    return "colour" if kind in ("red", "black") else kind


def profile_for(table):
    name = str(table).lower()
    for key, profile in PROFILES.items():
        if key in name:
            return profile
    return PROFILES[DEFAULT_PROFILE]
