"""Simulated single-zero wheel of the stand-in host."""
import os
import random

_rng = random.Random(os.environ.get("HOSTSIM_SEED"))


def seed(n=None):
    """Reseeds the wheel; the same seed gives the same sequence of numbers."""
    _rng.seed(n)


def spin_wheel():
    """One spin: an int 0..36, each equally likely."""
    return _rng.randrange(37)
