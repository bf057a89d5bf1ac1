"""Pure-Python transcription of the live run, `Velmorin_Strategy`.

Written straight from the rules of the live session (start-up, spin loop,
bet placement, session end), independent of the C++ code. It reaches the host
and the platform through this module's globals `Tavrinox`, `time`,
`datetime`, `os`, `pyautogui` and `Live_Graph`, which the tests point at a
scripted host (scripted_host.ScriptedHost.install), and the betting model and
the settings reader through `oracle`. Run on a host built from the same
script, its call log must equal the plug-in's line for line.
"""
import datetime as _datetime_module
import os
import sys
import time

import oracle
from support.platform import masked
from oracle import (bet_amount_on_color, bet_amount_on_column, bet_amount_on_double_street, bet_amount_on_dozen,
                    bet_amount_per_step, calculate_step, get_color, profit_brut_on_step, switch_color)

datetime = _datetime_module.datetime
Tavrinox = None  # the host's modules, put in place by the tests
pyautogui = None
Live_Graph = None

# The sender address the plug-in was built with; the tests set it from the
# build's CMake cache when they rely on it.
REPORT_SENDER_DEFAULT = "reports@velmorin.invalid"


class LiveSession:
    """The state of one run; fields named as the plug-in's record."""


def Velmorin_Strategy(casino, table, currency, base_unit, initial_balance, goal, max_loss, number, to_addr,
                      version, liveStats):
    s = LiveSession()
    s.casino, s.table, s.currency, s.version = casino, table, currency, version
    s.base_unit, s.initial_balance, s.goal, s.max_loss = base_unit, initial_balance, goal, max_loss
    s.to_addr, s.liveStats = to_addr, liveStats
    start_up(s, number)
    spin_loop(s)
    session_end(s)
    return None


# ---- start-up ----------------------------------------------------------------

def start_up(s, number):
    if number == 0:
        user_data_path = os.path.join(os.getenv("APPDATA"), "Morvessa")
        os.makedirs(user_data_path, exist_ok=True)
        file_path = os.path.join(user_data_path, "form_data.txt")
        data = oracle.read_data_from_file(file_path)
        open(file_path, "w").close()
        while data == None:  # noqa: E711 - equality, as the run tests it
            data = oracle.read_data_from_file(file_path)
        color = oracle.process_data(data)[0]
        mode = oracle.process_data(data)[1]
        switch_cons_losses = oracle.process_data(data)[2]
        if (switch_cons_losses == False or switch_cons_losses == " " or switch_cons_losses == ""  # noqa: E712
                or switch_cons_losses == None):  # noqa: E711
            switch_cons_losses = 0
        else:
            switch_cons_losses = int(oracle.process_data(data)[2])
        number = [color, mode, switch_cons_losses]
    s.color = number[0]
    s.mode = number[1]
    s.switch_cons_losses = number[2]

    s.start = time.time()
    s.screen_width, s.screen_height = pyautogui.size()

    s.initial_balance = round(s.initial_balance, 2)
    s.initial_balance_1 = round(s.initial_balance, 2)
    s.balance = round(s.initial_balance, 2)
    s.max_loss = round(s.max_loss, 2)
    s.goal = round(s.goal, 2)

    s.cons_losses = 1
    s.partial_losses_step1 = 0
    s.step = 1
    s.spin = 1
    s.spins = []
    s.balances = []

    s.max_bets = Tavrinox.max_bets(s.casino, s.table)
    s.max_color = s.max_bets[6]
    s.bet_amount = round(bet_amount_per_step(s.step, s.mode) * s.base_unit, 2)

    s.mute_called = False
    s.message_told = False
    while Tavrinox.is_light(s.casino, s.table):
        if not s.mute_called:
            Tavrinox.mute(s.casino, s.table)
            s.mute_called = True
        if not s.message_told:
            Tavrinox.speak_message()
            time.sleep(7)
            Tavrinox.speak_message()
            s.message_told = True

    if s.liveStats:
        s.live_graph = Live_Graph.LiveGraph("Live Stats", "Velmorin", "assets/Tavrinox_logo.ico", s.initial_balance)
        s.live_graph.update_graph("Velmorin", [0], [s.initial_balance], 0)
        s.live_graph.keep_alive()


# ---- spin loop ---------------------------------------------------------------

def spin_loop(s):
    while (s.balance >= s.initial_balance - s.max_loss + s.bet_amount
           and s.balance < s.initial_balance + s.goal
           and round(bet_amount_on_color(s.step, s.mode) * s.base_unit, 2) <= s.max_color):
        if Tavrinox.can_I_bet(s.casino, s.table):
            s.spins.append(s.spin - 1)
            s.balances.append(s.balance)
            if s.liveStats:
                s.live_graph.update_graph("Velmorin", s.spins, s.balances, s.bet_amount)
                s.live_graph.keep_alive()
            Tavrinox.click_at(s.screen_width / 2, s.screen_height / 2)
            time.sleep(0.01)
            Tavrinox.click_at(s.screen_width / 2, s.screen_height / 2)
            place_spin_bets(s)
        s.bet_amount = round(bet_amount_per_step(s.step, s.mode) * s.base_unit, 2)
        s.balance = round(s.balance - round(s.bet_amount, 2), 2)
        if not Tavrinox.bet_time_closed(s.casino, s.table):
            continue
        if not Tavrinox.can_I_bet(s.casino, s.table):
            continue
        s.spin = s.spin + 1
        s.result = Tavrinox.result_check(s.casino, s.table, 1)
        s.balance = s.balance + round(profit_brut_on_step(s.result, s.step, s.color, s.mode) * s.base_unit, 2)
        if s.balance >= s.initial_balance_1:
            s.initial_balance_1 = s.balance
            s.step = 1
            s.partial_losses_step1 = 0
        else:
            s.step, s.partial_losses_step1 = calculate_step(s.partial_losses_step1, s.result, s.step, s.color,
                                                            s.mode)
        if get_color(s.result) != s.color:
            s.cons_losses = s.cons_losses + 1
            s.cons_losses, s.color = switch_color(s.color, s.cons_losses, s.switch_cons_losses)
        else:
            s.cons_losses = 0
        s.bet_amount = round(bet_amount_per_step(s.step, s.mode) * s.base_unit, 2)


# ---- bet placement -----------------------------------------------------------

def place_spin_bets(s):
    stake = round(bet_amount_on_color(s.step, s.mode) * s.base_unit, 2)
    s.unit_counts_dict_0 = Tavrinox.find_best_combination(s.casino, s.table, s.currency, stake, s.version)
    for base_unit_1, count in s.unit_counts_dict_0.items():
        Tavrinox.click_at_base_unit(s.casino, s.table, s.currency, base_unit_1, s.balance, s.initial_balance,
                                    s.version)
        for _ in range(count):
            if s.color == "Red":
                Tavrinox.click_on_red(s.casino, s.table)
                time.sleep(0.01)
            elif s.color == "Black":
                Tavrinox.click_on_black(s.casino, s.table)
                time.sleep(0.01)

    stake = round(bet_amount_on_dozen(s.step) * s.base_unit, 2)
    s.unit_counts_dict_1 = Tavrinox.find_best_combination(s.casino, s.table, s.currency, stake, s.version)
    for base_unit_1, count in s.unit_counts_dict_1.items():
        Tavrinox.click_at_base_unit(s.casino, s.table, s.currency, base_unit_1, s.balance, s.initial_balance,
                                    s.version)
        for _ in range(count):
            Tavrinox.click_on_twelve(s.casino, s.table, 2)
            time.sleep(0.01)

    stake = round(bet_amount_on_column(s.step) * s.base_unit, 2)
    s.unit_counts_dict_2 = Tavrinox.find_best_combination(s.casino, s.table, s.currency, stake, s.version)
    for base_unit_1, count in s.unit_counts_dict_2.items():
        Tavrinox.click_at_base_unit(s.casino, s.table, s.currency, base_unit_1, s.balance, s.initial_balance,
                                    s.version)
        for _ in range(count):
            if s.color == "Red":
                Tavrinox.click_on_column(s.casino, s.table, 3)
                time.sleep(0.01)
            elif s.color == "Black":
                Tavrinox.click_on_column(s.casino, s.table, 2)
                time.sleep(0.01)

    stake = round(bet_amount_on_double_street(s.step) * s.base_unit, 2)
    s.unit_counts_dict_3 = Tavrinox.find_best_combination(s.casino, s.table, s.currency, stake, s.version)
    for base_unit_1, count in s.unit_counts_dict_3.items():
        Tavrinox.click_at_base_unit(s.casino, s.table, s.currency, base_unit_1, s.balance, s.initial_balance,
                                    s.version)
        for _ in range(count):
            Tavrinox.click_on_six(s.casino, s.table, 3)
            time.sleep(0.01)
        for _ in range(count):
            Tavrinox.click_on_six(s.casino, s.table, 9)
            time.sleep(0.01)


# ---- session end -------------------------------------------------------------

def session_end(s):
    s.spins.append(s.spin)
    s.balances.append(s.balance)
    if s.liveStats:
        s.live_graph.update_graph("Velmorin", s.spins, s.balances, 0)
        s.live_graph.keep_alive()

    if s.balance >= s.initial_balance + s.goal:
        s.result = "Won"
    elif s.balance < s.initial_balance - s.max_loss + round(s.bet_amount, 2) and s.balance != s.initial_balance:
        s.result = "Lost"
    elif s.balance == s.initial_balance:
        s.result = "Tied"
    else:
        s.result = "Table Limit"

    s.end = time.time()
    s.total_time = Tavrinox.format_time(int(s.end - s.start))
    s.current_date = datetime.now()
    s.formatted_date = s.current_date.strftime("%d/%m/%Y")

    Tavrinox.save_balance(s.spins)
    Tavrinox.save_balance(s.balances)
    Tavrinox.save_data([s.formatted_date, s.casino, "Velmorin", s.base_unit, s.initial_balance, s.goal, s.balance,
                        s.result, s.total_time])
    report_sender_address = os.getenv("VELMORIN_REPORT_SENDER_ADDRESS") or REPORT_SENDER_DEFAULT
    Tavrinox.send_email(s.casino, s.table, s.to_addr, s.result, s.currency, s.base_unit, s.initial_balance,
                        s.balance, s.goal, s.total_time, "Velmorin", from_addr=report_sender_address)
    if s.liveStats:
        s.live_graph.run()


# ---- running the plug-in and the transcription side by side -------------------

class Run:
    """What one run left: its host (with the log), return value, error, APPDATA."""

    def __init__(self, host, value, error, appdata):
        self.host, self.value, self.error, self.appdata = host, value, error, appdata

    def error_text(self):
        """The error's message with this run's APPDATA folder written as $APPDATA."""
        return masked(str(self.error), self.appdata, "$APPDATA")

    @property
    def settings_file(self):
        return self.appdata / "Morvessa" / "form_data.txt"


def run_both(monkeypatch, tmp_path, args, *, settings=None, spies=(), **script):
    """Runs Velmorin.Velmorin_Strategy and the transcription, each on its own
    scripted host made from `script` (and its own APPDATA under tmp_path, with
    the settings file holding `settings` when given), asserts that both logs
    are equal and that both ended alike, and returns the plug-in's Run.

    `args` is a dict of the eleven parameters, passed by name. `spies` names
    betting functions whose calls are recorded in the log too (as
    "model.<name>"), wrapped around each side's own function, including the
    calls the betting functions make of each other.
    """
    import Velmorin
    from support import scripted_host

    # A fixed sender unless the test says otherwise, so the build's default
    # does not matter here.
    script["env"] = {"VELMORIN_REPORT_SENDER_ADDRESS": "reports@test.invalid", **script.get("env", {})}
    runs = []
    for side, module, extra in (("plugin", Velmorin, ()), ("transcript", sys.modules[__name__], (oracle,))):
        appdata = tmp_path / side
        appdata.mkdir(parents=True)
        if settings is not None:
            (appdata / "Morvessa").mkdir()
            (appdata / "Morvessa" / "form_data.txt").write_text(settings)
        host = scripted_host.ScriptedHost(appdata, **script)
        with monkeypatch.context() as patch:
            host.install(patch, module, *extra)
            # The model's own functions reach each other by name as well, so
            # the spy also goes in place of the oracle's, where they call it.
            for name in spies:
                for target in (module, *extra):
                    patch.setattr(target, name, _spy(host, name, getattr(target, name)))
            try:
                value, error = module.Velmorin_Strategy(**args), None
            except Exception as exc:  # compared below; the caller checks what it expects
                value, error = None, exc
        runs.append(Run(host, value, error, appdata))
    plugin, transcript = runs
    assert plugin.host.lines() == transcript.host.lines()
    assert type(plugin.error) is type(transcript.error)
    assert plugin.error_text() == transcript.error_text()
    assert plugin.value is None and transcript.value is None
    return plugin


def _spy(host, name, fn):
    def spy(*args):
        host._record(f"model.{name}", args)
        return fn(*args)
    return spy


def live_args(**overrides):
    """The eleven parameters of a live run by name: a Red, Conservative,
    threshold-2 session at base unit 1 on a bankroll of 100 unless overridden."""
    args = dict(casino="Casino A", table="Table 7", currency="EUR", base_unit=1, initial_balance=100, goal=15,
                max_loss=50, number=["Red", "Conservative", 2], to_addr="player@example.org", version="v2",
                liveStats=False)
    args.update(overrides)
    return args


def spin_sections(host):
    """The log lines of each spin's placement: from the second centre click to
    the stake booking's close question, one list per spin laid."""
    lines = host.lines()
    sections, current, centre_clicks = [], None, 0
    for line in lines:
        if line.startswith("Tavrinox.click_at("):
            centre_clicks += 1
            if centre_clicks % 2 == 0:
                current = []
            continue
        if current is not None:
            if line.startswith("Tavrinox.bet_time_closed("):
                sections.append(current)
                current = None
            else:
                current.append(line)
    return sections


def colours_played(host):
    """Per spin laid, the colour whose field was clicked ("Red", "Black" or None)."""
    played = []
    for section in spin_sections(host):
        red = any(line.startswith("Tavrinox.click_on_red(") for line in section)
        black = any(line.startswith("Tavrinox.click_on_black(") for line in section)
        played.append("Red" if red and not black else "Black" if black and not red else None)
    return played
