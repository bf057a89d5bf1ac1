"""The table automation the plug-in calls: every call recorded, then done on
the (casino, table) pair's table."""
from _tavrinox.chips import split_cents
from _tavrinox.money import to_cents
from _tavrinox.state import record, table_state

def max_bets(casino, table):
    record("max_bets", casino, table)
    return list(table_state(casino, table).profile.max_bets)


def is_light(casino, table):
    record("is_light", casino, table)
    state = table_state(casino, table)
    if state.light_left > 0:
        state.light_left -= 1
        return True
    return False


def mute(casino, table):
    record("mute", casino, table)
    table_state(casino, table).muted = True


def speak_message():
    record("speak_message")


def can_I_bet(casino, table):
    record("can_I_bet", casino, table)
    return table_state(casino, table).open_betting()


def bet_time_closed(casino, table):
    record("bet_time_closed", casino, table)
    return table_state(casino, table).close_betting()


def result_check(casino, table, which):
    """The winning number drawn `which` spins ago (1: the spin just played)."""
    record("result_check", casino, table, which)
    numbers_drawn = table_state(casino, table).numbers
    if isinstance(which, bool) or not isinstance(which, int) or which < 1:
        raise ValueError(f"result_check needs a whole number of spins back from 1, got {which!r}")
    if which > len(numbers_drawn):
        raise LookupError(f"table {table!r} has drawn only {len(numbers_drawn)} numbers")
    return numbers_drawn[-which]


def click_at(x, y):
    record("click_at", x, y)


def find_best_combination(casino, table, currency, stake, version):
    """Chip value -> count laying `stake`, largest chip first.

    The stake is taken in whole cents (a fraction of a cent is dropped). A
    stake the table's chips cannot make up exactly is split as far as they go:
    the counts then lay less than the stake.
    """
    record("find_best_combination", casino, table, currency, stake, version)
    state = table_state(casino, table)
    cents = to_cents(stake)
    if cents < 0:
        raise ValueError(f"cannot lay a negative stake {stake!r}")
    if state.phase == "open":
        state.requested.append(stake)
    counts = split_cents(cents, [chip for chip, _ in state.chips])
    return {value: count for (_, value), count in zip(state.chips, counts) if count}


def click_at_base_unit(casino, table, currency, base_unit, balance, initial_balance, version):
    record("click_at_base_unit", casino, table, currency, base_unit, balance, initial_balance, version)
    table_state(casino, table).select_chip(base_unit)


def click_on_red(casino, table):
    record("click_on_red", casino, table)
    table_state(casino, table).click("red")


def click_on_black(casino, table):
    record("click_on_black", casino, table)
    table_state(casino, table).click("black")


def _checked_position(kind, value, last):
    if isinstance(value, bool) or not isinstance(value, int) or not 1 <= value <= last:
        raise ValueError(f"no {kind} {value!r} on the table (1 to {last})")
    return f"{kind}:{value}"


def click_on_twelve(casino, table, dozen):
    record("click_on_twelve", casino, table, dozen)
    table_state(casino, table).click(_checked_position("dozen", dozen, 3))


def click_on_column(casino, table, column):
    record("click_on_column", casino, table, column)
    table_state(casino, table).click(_checked_position("column", column, 3))


def click_on_six(casino, table, six):
    record("click_on_six", casino, table, six)
    table_state(casino, table).click(_checked_position("six", six, 11))


def get_base_units(casino, table, currency):
    record("get_base_units", casino, table, currency)
    return list(table_state(casino, table).profile.base_units)



def format_time(seconds):
    """Whole seconds as H:MM:SS (hours not capped)."""
    record("format_time", seconds)
    seconds = int(seconds)
    if seconds < 0:
        raise ValueError(f"a duration cannot be negative: {seconds}")
    hours, rest = divmod(seconds, 3600)
    return f"{hours}:{rest // 60:02d}:{rest % 60:02d}"
