"""Simulated single-zero wheel of the host: spin_wheel() draws 0..36, each equally likely.

The wheel is seeded from HOSTSIM_SEED at import (unpredictable when unset) and
can be reseeded with seed(n); the same seed gives the same numbers as
random.Random(n).randrange(37) would, draw for draw.
"""
import os
import random

import hostsim_config

_rng = random.Random(hostsim_config.parse_seed(os.environ.get("HOSTSIM_SEED")))
_getrandbits = _rng.getrandbits


def seed(n=None):
    """Reseeds the wheel (None: from the system's entropy)."""
    _rng.seed(n)


def spin_wheel():
    """One spin of the wheel, an int from 0 to 36."""
    # randrange(37)'s own rejection sampling on 6 random bits, without its call overhead.
    number = _getrandbits(6)
    while number >= 37:
        number = _getrandbits(6)
    return number
