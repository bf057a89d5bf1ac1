"""Table automation and services of the stand-in host (work in progress)."""
CALLS = []


def _record(name, *args, **kwargs):
    CALLS.append((name, args, kwargs))


def max_bets(casino, table):
    _record("max_bets", casino, table)
    return [5, 1000, 500, 500, 200, 200, 1000]


def is_light(casino, table):
    _record("is_light", casino, table)
    return False


def mute(casino, table):
    _record("mute", casino, table)


def speak_message():
    _record("speak_message")


def can_I_bet(casino, table):
    _record("can_I_bet", casino, table)
    return True


def bet_time_closed(casino, table):
    _record("bet_time_closed", casino, table)
    return True


def result_check(casino, table, which):
    import Percentages
    _record("result_check", casino, table, which)
    return Percentages.spin_wheel()


def click_at(x, y):
    _record("click_at", x, y)


def find_best_combination(casino, table, currency, stake, version):
    _record("find_best_combination", casino, table, currency, stake, version)
    return {}


def click_at_base_unit(casino, table, currency, chip, balance, initial_balance, version):
    _record("click_at_base_unit", casino, table, currency, chip, balance, initial_balance, version)


def click_on_red(casino, table):
    _record("click_on_red", casino, table)


def click_on_black(casino, table):
    _record("click_on_black", casino, table)


def click_on_twelve(casino, table, dozen):
    _record("click_on_twelve", casino, table, dozen)


def click_on_column(casino, table, column):
    _record("click_on_column", casino, table, column)


def click_on_six(casino, table, six):
    _record("click_on_six", casino, table, six)


def format_time(seconds):
    seconds = int(seconds)
    return "%d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)


def save_balance(values):
    _record("save_balance", list(values))


def save_data(row):
    _record("save_data", list(row))


def send_email(casino, table, to_addr, result, currency, base_unit, initial_balance, balance, goal,
               total_time, strategy, from_addr=None):
    _record("send_email", casino, table, to_addr, result, currency, base_unit, initial_balance, balance,
            goal, total_time, strategy, from_addr=from_addr)


def get_base_units(casino, table, currency):
    return [0.1, 0.2, 0.5, 1, 2, 5]
