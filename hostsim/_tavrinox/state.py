"""What the stand-in host keeps between calls: its settings, its tables and
the record of every call."""
import collections

import hostsim_config

from _tavrinox.table import Table

Call = collections.namedtuple("Call", "name args kwargs")

# Every call of this module, in order (reset() clears it).
CALLS = []

_settings = hostsim_config.Settings.from_environment()
TABLES = {}


def table_state(casino, table):
    key = (casino, table)
    if key not in TABLES:
        TABLES[key] = Table(casino, table, _settings)
    return TABLES[key]


def reset(seed=None, **settings):
    """Forgets every table and recorded call and re-reads the settings.

    `seed` (else HOSTSIM_SEED) seeds the table wheels; other keywords override
    fields of hostsim_config.Settings, e.g. reset(light_count=3).
    """
    global _settings
    _settings = hostsim_config.Settings.from_environment()
    if seed is not None:
        _settings.seed = seed
    for name, value in settings.items():
        if not hasattr(_settings, name):
            raise TypeError(f"unknown hostsim setting {name!r}")
        setattr(_settings, name, value)
    TABLES.clear()
    CALLS.clear()


def current_settings():
    return _settings


def record(name, *args, **kwargs):
    CALLS.append(Call(name, args, kwargs))


def calls(name):
    """Argument tuples of every recorded call of that function."""
    return [call.args for call in CALLS if call.name == name]
