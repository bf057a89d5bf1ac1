"""The stored history: session rows and balance lists in SQLite, in the
output folder."""
import datetime
import json
import numbers
import sqlite3
from contextlib import closing

import hostsim_config

from _tavrinox.money import stored_money
from _tavrinox.state import record

_SCHEMA = """
CREATE TABLE IF NOT EXISTS balance_lists (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    saved_at TEXT NOT NULL,
    items_json TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    saved_at TEXT NOT NULL,
    date TEXT,
    casino TEXT,
    strategy TEXT,
    base_unit REAL,
    initial_balance REAL,
    goal REAL,
    balance REAL,
    result TEXT,
    total_time TEXT
);
"""
_SESSION_COLUMNS = ("date", "casino", "strategy", "base_unit", "initial_balance", "goal",
                    "balance", "result", "total_time")
_MONEY_COLUMNS = {"base_unit", "initial_balance", "goal", "balance"}


def _connect():
    conn = sqlite3.connect(hostsim_config.database_path())
    conn.executescript(_SCHEMA)
    return conn


def _now_text():
    return datetime.datetime.now().isoformat(timespec="seconds")


def save_balance(values):
    """Stores one list (the spin numbers or the balances of a session) as JSON
    text, floats to the cent."""
    record("save_balance", list(values))
    items = json.dumps([stored_money(v) for v in values], allow_nan=False)
    with closing(_connect()) as conn, conn:
        conn.execute("INSERT INTO balance_lists (saved_at, items_json) VALUES (?, ?)", (_now_text(), items))


def save_data(row):
    """Stores the nine-item session row in typed columns."""
    row = list(row)
    record("save_data", row)
    if len(row) != len(_SESSION_COLUMNS):
        raise ValueError(f"a session row has {len(_SESSION_COLUMNS)} items, got {len(row)}")
    values = []
    for column, value in zip(_SESSION_COLUMNS, row):
        if column in _MONEY_COLUMNS:
            if isinstance(value, bool) or not isinstance(value, numbers.Real):
                raise TypeError(f"{column} must be a number, not {type(value).__name__}")
            values.append(stored_money(float(value)))
        else:
            values.append(None if value is None else str(value))
    with closing(_connect()) as conn, conn:
        conn.execute(
            f"INSERT INTO sessions (saved_at, {', '.join(_SESSION_COLUMNS)}) VALUES (?{', ?' * len(values)})",
            [_now_text()] + values)


def read_sessions():
    """Every stored session row, oldest first, as dicts of the typed columns."""
    if not hostsim_config.database_path().exists():
        return []
    with closing(_connect()) as conn:
        conn.row_factory = sqlite3.Row
        return [dict(r) for r in conn.execute("SELECT * FROM sessions ORDER BY id")]


def read_balance_lists():
    """Every list stored by save_balance, oldest first."""
    if not hostsim_config.database_path().exists():
        return []
    with closing(_connect()) as conn:
        return [json.loads(text) for (text,) in conn.execute("SELECT items_json FROM balance_lists ORDER BY id")]
