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
import collections
import dataclasses
import datetime
import decimal
import email.message
import email.utils
import json
import math
import numbers
import random
import sqlite3
import time
from contextlib import closing

import hostsim_config

Call = collections.namedtuple("Call", "name args kwargs")

# Every call of this module, in order (reset() clears it).
CALLS = []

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
_FIELD_KINDS = {"colour": (2, 6), "dozen": (3, 5), "column": (3, 5), "six": (6, 4)}


def _field_numbers(field):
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


def _field_kind(field):
    kind = field.partition(":")[0]
    return "colour" if kind in ("red", "black") else kind


def profile_for(table):
    name = str(table).lower()
    for key, profile in PROFILES.items():
        if key in name:
            return profile
    return PROFILES[DEFAULT_PROFILE]


# ---- money in whole cents ------------------------------------------------

def _decimal(amount):
    if isinstance(amount, bool) or not isinstance(amount, numbers.Real):
        raise TypeError(f"money amount must be a number, not {type(amount).__name__}")
    if isinstance(amount, numbers.Integral):
        return decimal.Decimal(int(amount))
    amount = float(amount)
    if not math.isfinite(amount):
        raise ValueError(f"money amount must be finite, got {amount!r}")
    # repr is the shortest text that reads back as the same float: 0.3 is 0.30, not 0.2999...
    return decimal.Decimal(repr(amount))


def to_cents(amount):
    """Whole cents of a money amount, any fraction of a cent dropped."""
    return int((_decimal(amount) * 100).to_integral_value(rounding=decimal.ROUND_FLOOR))


def chip_cents(chip):
    cents = _decimal(chip) * 100
    if cents != cents.to_integral_value() or cents <= 0:
        raise ValueError(f"chip value {chip!r} is not a positive whole number of cents")
    return int(cents)


def to_money(cents):
    return cents / 100


def stored_money(amount):
    """A money amount as the host keeps it: a float to the cent, without the
    noise of float sums (98.39999999999999 is kept as 98.4); ints and
    anything that is not a number are kept as they are."""
    if isinstance(amount, float) and math.isfinite(amount):
        return round(amount, 2)
    return amount


def money_text(amount):
    """A money amount as the host shows it: two decimals."""
    if isinstance(amount, numbers.Real) and not isinstance(amount, bool):
        return f"{float(amount):.2f}"
    return str(amount)


# ---- chip split --------------------------------------------------------------

def split_cents(cents, chips):
    """Counts per chip (chips in cents, largest first) laying at most `cents`.

    Greedy, largest chip first. When the greedy split leaves a remainder on a
    chip set where the smallest chip does not divide the others (0.2 and 0.5:
    0.6 is three 0.2 chips), a bounded search looks for an exact split that
    still uses as many large chips as possible; with none, the greedy split
    stands and the rest stays unlaid.
    """
    greedy, rest = [], cents
    for chip in chips:
        greedy.append(rest // chip)
        rest %= chip
    if rest == 0 or cents % math.gcd(*chips):
        return greedy
    exact = _exact_split(cents, chips)
    return exact if exact is not None else greedy


def _exact_split(total, chips, budget=20000):
    failed, visits = set(), [0]

    def search(i, rest):
        if rest == 0:
            return [0] * (len(chips) - i)
        if i == len(chips) or (i, rest) in failed or visits[0] > budget:
            return None
        visits[0] += 1
        for count in range(rest // chips[i], -1, -1):
            tail = search(i + 1, rest - count * chips[i])
            if tail is not None:
                return [count] + tail
        failed.add((i, rest))
        return None

    return search(0, total)


# ---- tables ------------------------------------------------------------------

@dataclasses.dataclass
class SpinRecord:
    round: int
    number: int
    laid: dict          # field -> money laid on it
    stake: float        # all money laid in the round
    payout: float       # money the winning fields paid back, stakes included
    requested: list     # stakes asked of find_best_combination while the round was open
    rejected: list      # (field, reason) of clicks the table refused in the round
    opened_at: float
    closed_at: float


class Table:
    def __init__(self, casino, name, settings):
        self.casino = casino
        self.name = name
        self.profile = profile_for(name)
        self.settings = settings
        self.chips = sorted({chip_cents(c): c for c in self.profile.chips}.items(), reverse=True)
        self.wheel = random.Random(
            None if settings.seed is None else f"{settings.seed}:{casino}:{name}")
        self.clock = 0.0
        self.phase = "closed"
        self.round = 0
        self.next_open = settings.spin_seconds
        self.close_at = None
        self.layout = {}            # field -> cents, current round
        self.requested = []
        self.round_rejected = []
        self.selected = None        # (cents, chip value) of the selected chip
        # Winning numbers, oldest first. The table is mid-game when we arrive: the
        # number of the round before ours is already showing.
        self.numbers = [self.wheel.randrange(37)]
        self.spins = []             # SpinRecord per settled round
        self.rejected = []          # (round, field, reason) over the whole run
        self.light_left = settings.light_count
        self.muted = False

    # time
    def _wait(self, seconds):
        """Advances table time by at most the wait limit; True when the full wait fitted."""
        seconds = max(0.0, seconds)
        fits = seconds <= self.settings.wait_limit
        step = seconds if fits else self.settings.wait_limit
        self.clock += step
        if self.settings.time_scale > 0 and step > 0:
            time.sleep(step * self.settings.time_scale)
        return fits

    def pause(self, seconds):
        """Holds the next opening back, as a dealer change does."""
        if self.phase == "closed":
            self.next_open += seconds
        else:
            self.close_at += seconds

    # phases
    def open_betting(self):
        if self.phase == "open":
            return True
        if not self._wait(self.next_open - self.clock):
            return False
        self.phase = "open"
        self.round += 1
        self.layout, self.requested, self.round_rejected = {}, [], []
        self.close_at = self.clock + self.settings.bet_seconds
        return True

    def close_betting(self):
        if self.phase == "closed":
            return True
        opened_at = self.close_at - self.settings.bet_seconds
        if not self._wait(self.close_at - self.clock):
            return False
        self.phase = "closed"
        number = self.wheel.randrange(37)
        self.numbers.append(number)
        payout = sum(cents * _FIELD_KINDS[_field_kind(field)][0]
                     for field, cents in self.layout.items() if number in _field_numbers(field))
        self.spins.append(SpinRecord(
            round=self.round, number=number,
            laid={field: to_money(cents) for field, cents in self.layout.items()},
            stake=to_money(sum(self.layout.values())), payout=to_money(payout),
            requested=list(self.requested), rejected=list(self.round_rejected),
            opened_at=opened_at, closed_at=self.clock))
        self.next_open = self.clock + self.settings.spin_seconds
        return True

    # chips
    def select_chip(self, chip):
        cents = chip_cents(chip)
        for table_cents, value in self.chips:
            if table_cents == cents:
                self.selected = (cents, value)
                return
        raise ValueError(f"table {self.name!r} has no chip of value {chip!r}")

    def click(self, field):
        reason = None
        if self.phase != "open":
            reason = "betting closed"
        elif self.selected is None:
            reason = "no chip selected"
        else:
            limit = to_cents(self.profile.max_bets[_FIELD_KINDS[_field_kind(field)][1]])
            if self.layout.get(field, 0) + self.selected[0] > limit:
                reason = "above table limit"
        if reason is not None:
            self.rejected.append((self.round, field, reason))
            self.round_rejected.append((field, reason))
            return
        self.layout[field] = self.layout.get(field, 0) + self.selected[0]

    def laid_now(self):
        """The chips on the table in the current (or last) round: field -> money."""
        return {field: to_money(cents) for field, cents in self.layout.items()}

    def laid_per_spin(self):
        return [dict(record.laid) for record in self.spins]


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


def _record(name, *args, **kwargs):
    CALLS.append(Call(name, args, kwargs))


def calls(name):
    """Argument tuples of every recorded call of that function."""
    return [call.args for call in CALLS if call.name == name]


# ---- table automation --------------------------------------------------------

def max_bets(casino, table):
    _record("max_bets", casino, table)
    return list(table_state(casino, table).profile.max_bets)


def is_light(casino, table):
    _record("is_light", casino, table)
    state = table_state(casino, table)
    if state.light_left > 0:
        state.light_left -= 1
        return True
    return False


def mute(casino, table):
    _record("mute", casino, table)
    table_state(casino, table).muted = True


def speak_message():
    _record("speak_message")


def can_I_bet(casino, table):
    _record("can_I_bet", casino, table)
    return table_state(casino, table).open_betting()


def bet_time_closed(casino, table):
    _record("bet_time_closed", casino, table)
    return table_state(casino, table).close_betting()


def result_check(casino, table, which):
    """The winning number drawn `which` spins ago (1: the spin just played)."""
    _record("result_check", casino, table, which)
    numbers_drawn = table_state(casino, table).numbers
    if isinstance(which, bool) or not isinstance(which, int) or which < 1:
        raise ValueError(f"result_check needs a whole number of spins back from 1, got {which!r}")
    if which > len(numbers_drawn):
        raise LookupError(f"table {table!r} has drawn only {len(numbers_drawn)} numbers")
    return numbers_drawn[-which]


def click_at(x, y):
    _record("click_at", x, y)


def find_best_combination(casino, table, currency, stake, version):
    """Chip value -> count laying `stake`, largest chip first.

    The stake is taken in whole cents (a fraction of a cent is dropped). A
    stake the table's chips cannot make up exactly is split as far as they go:
    the counts then lay less than the stake.
    """
    _record("find_best_combination", casino, table, currency, stake, version)
    state = table_state(casino, table)
    cents = to_cents(stake)
    if cents < 0:
        raise ValueError(f"cannot lay a negative stake {stake!r}")
    if state.phase == "open":
        state.requested.append(stake)
    counts = split_cents(cents, [chip for chip, _ in state.chips])
    return {value: count for (_, value), count in zip(state.chips, counts) if count}


def click_at_base_unit(casino, table, currency, base_unit, balance, initial_balance, version):
    _record("click_at_base_unit", casino, table, currency, base_unit, balance, initial_balance, version)
    table_state(casino, table).select_chip(base_unit)


def click_on_red(casino, table):
    _record("click_on_red", casino, table)
    table_state(casino, table).click("red")


def click_on_black(casino, table):
    _record("click_on_black", casino, table)
    table_state(casino, table).click("black")


def _checked_position(kind, value, last):
    if isinstance(value, bool) or not isinstance(value, int) or not 1 <= value <= last:
        raise ValueError(f"no {kind} {value!r} on the table (1 to {last})")
    return f"{kind}:{value}"


def click_on_twelve(casino, table, dozen):
    _record("click_on_twelve", casino, table, dozen)
    table_state(casino, table).click(_checked_position("dozen", dozen, 3))


def click_on_column(casino, table, column):
    _record("click_on_column", casino, table, column)
    table_state(casino, table).click(_checked_position("column", column, 3))


def click_on_six(casino, table, six):
    _record("click_on_six", casino, table, six)
    table_state(casino, table).click(_checked_position("six", six, 11))


def get_base_units(casino, table, currency):
    _record("get_base_units", casino, table, currency)
    return list(table_state(casino, table).profile.base_units)


# ---- services ----------------------------------------------------------------

def format_time(seconds):
    """Whole seconds as H:MM:SS (hours not capped)."""
    _record("format_time", seconds)
    seconds = int(seconds)
    if seconds < 0:
        raise ValueError(f"a duration cannot be negative: {seconds}")
    hours, rest = divmod(seconds, 3600)
    return f"{hours}:{rest // 60:02d}:{rest % 60:02d}"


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
    _record("save_balance", list(values))
    items = json.dumps([stored_money(v) for v in values], allow_nan=False)
    with closing(_connect()) as conn, conn:
        conn.execute("INSERT INTO balance_lists (saved_at, items_json) VALUES (?, ?)", (_now_text(), items))


def save_data(row):
    """Stores the nine-item session row in typed columns."""
    row = list(row)
    _record("save_data", row)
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


def send_email(casino, table, to_addr, result, currency, base_unit, initial_balance, balance, goal,
               total_time, strategy, from_addr=None):
    """Composes the session report, money with two decimals, and writes it to
    <output>/outbox as an .eml file.

    Nothing is sent. Returns the path of the file.
    """
    _record("send_email", casino, table, to_addr, result, currency, base_unit, initial_balance, balance,
            goal, total_time, strategy, from_addr=from_addr)
    message = email.message.EmailMessage()
    message["Subject"] = f"{strategy} session report: {result}"
    message["From"] = from_addr or _settings.from_addr
    message["To"] = to_addr
    message["Date"] = email.utils.formatdate(localtime=True)
    message["Message-ID"] = email.utils.make_msgid(domain="hostsim.invalid")
    lines = [
        f"Strategy: {strategy}",
        f"Casino: {casino}",
        f"Table: {table}",
        f"Result: {result}",
        f"Currency: {currency}",
        f"Base unit: {money_text(base_unit)}",
        f"Initial balance: {money_text(initial_balance)}",
        f"Goal: {money_text(goal)}",
        f"Final balance: {money_text(balance)}",
    ]
    if all(isinstance(v, numbers.Real) and not isinstance(v, bool) for v in (balance, initial_balance)):
        lines.append(f"Profit: {money_text(balance - initial_balance)}")
    lines.append(f"Duration: {total_time}")
    message.set_content("\n".join(lines) + "\n")

    path, file = hostsim_config.create_output_file("outbox", (casino, table), "eml")
    with file:
        file.write(message.as_bytes())
    return str(path)
