"""Table automation and services of the simulated host.

Every table (one per (casino, table) pair) is a small state machine driven by
the calls a strategy makes:

    closed --can_I_bet--> open --bet_time_closed--> closed (number drawn, bets settled)

`can_I_bet` waits (in table time) for the next betting window, clears the
layout and opens it; chip selections and field clicks lay chips while it is
open; `bet_time_closed` waits for the close, draws the winning number from the
table's own seeded wheel and settles the layout; `result_check` reads the
numbers drawn so far. Table time only advances inside these waits and is
slept for real only when HOSTSIM_TIME_SCALE is above 0 (see hostsim_config).

What a dry run needs to check the strategy against the table:
    table_state(casino, table).spins          settled rounds (SpinRecord)
    table_state(casino, table).laid_per_spin() one dict field -> money per round
    table_state(casino, table).rejected        clicks the table refused
    CALLS                                      every call made, in order
    read_sessions(), read_balance_lists()      what save_data / save_balance stored
"""
# The modules the host's own module has imported, as attributes of it.
import collections  # noqa: F401
import dataclasses  # noqa: F401
import datetime  # noqa: F401
import decimal  # noqa: F401
import email  # noqa: F401
import json  # noqa: F401
import math  # noqa: F401
import numbers  # noqa: F401
import random  # noqa: F401
import sqlite3  # noqa: F401
import time  # noqa: F401
from contextlib import closing  # noqa: F401

import hostsim_config  # noqa: F401

from _tavrinox.api import (bet_time_closed, can_I_bet, click_at, click_at_base_unit, click_on_black,
                           click_on_column, click_on_red, click_on_six, click_on_twelve, find_best_combination,
                           format_time, get_base_units, is_light, max_bets, mute, result_check, speak_message)
from _tavrinox.chips import split_cents
from _tavrinox.money import chip_cents, money_text, stored_money, to_cents, to_money
from _tavrinox.profiles import BLACK, DEFAULT_PROFILE, PROFILES, RED, TableProfile, profile_for
from _tavrinox.report import send_email
from _tavrinox.state import CALLS, TABLES, Call, calls, current_settings, reset, table_state
from _tavrinox.storage import read_balance_lists, read_sessions, save_balance, save_data
from _tavrinox.table import SpinRecord, Table

# Published as this module's own: what introspection, reprs and pickles name.
for _value in list(globals().values()):
    if getattr(_value, "__module__", "").startswith("_tavrinox."):
        _value.__module__ = __name__
del _value
