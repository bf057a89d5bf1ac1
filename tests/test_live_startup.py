"""Start-up of the live run: settings, amounts, table condition, calling form.

Every run here goes through run_both, which plays the plug-in and the
transcription on twin scripted hosts and asserts that the two call logs are
equal line for line; the asserts below then pin what the log must hold.
"""
import ast
import json
import os
import traceback

import pytest

import Velmorin
from support.live_transcript import live_args, run_both
from support.child import run_python
from support.scripted_host import ScriptedHost, settings_text

J = os.path.join
SETTINGS_OPENING = [
    "os.getenv('APPDATA')",
    f"os.path.join('$APPDATA', 'Morvessa')",
    f"os.makedirs({J('$APPDATA', 'Morvessa')!r}, exist_ok=True)",
    f"os.path.join({J('$APPDATA', 'Morvessa')!r}, 'form_data.txt')",
    f"os.stat({J('$APPDATA', 'Morvessa', 'form_data.txt')!r})",
]
# With max_loss 20: one spin lost to 0, after which the loss limit ends the run.
ONE_LOSS = dict(results=[0])


def traceback_names(error):
    return [frame.name for frame in traceback.extract_tb(error.__traceback__)]


@pytest.mark.parametrize("number", [0, 0.0])
def test_settings_come_from_the_form_file_which_is_emptied(monkeypatch, tmp_path, number):
    run = run_both(monkeypatch, tmp_path, live_args(number=number, max_loss=20),
                   settings=settings_text("Black", "Agressive", "3"), spies=["switch_color"], **ONE_LOSS)
    assert run.host.lines()[:5] == SETTINGS_OPENING
    assert run.settings_file.read_text() == ""
    # Black in mode Agressive: 8 units on the colour, the second column.
    first_stake = run.host.calls("Tavrinox.find_best_combination")[0][3]
    assert first_stake == 8
    assert run.host.calls("Tavrinox.click_on_black") and not run.host.calls("Tavrinox.click_on_red")
    assert {c[2] for c in run.host.calls("Tavrinox.click_on_column")} == {2}
    assert run.host.calls("model.switch_color") == [("Black", 2, 3)]


def test_an_empty_settings_file_is_read_until_the_host_writes_it(monkeypatch, tmp_path):
    written = settings_text("Black", "Conservative", "2")
    run = run_both(monkeypatch, tmp_path, live_args(number=0, max_loss=20), settings="",
                   settings_after=(4, written), **ONE_LOSS)
    stats = run.host.calls("os.stat")
    assert len(stats) == 4  # one read before the emptying, three while polling
    assert run.host.names()[4:8] == ["os.stat"] * 4
    assert run.settings_file.read_text() == written  # settings found by the poll stay
    assert run.host.calls("Tavrinox.click_on_black")


@pytest.mark.parametrize("number", [["Black", "Conservative", 2], ("Red", "Conservative", " ")])
def test_settings_given_by_the_caller_leave_file_and_folder_alone(monkeypatch, tmp_path, number):
    run = run_both(monkeypatch, tmp_path, live_args(number=number, max_loss=20), spies=["switch_color"],
                   **ONE_LOSS)
    assert not (run.appdata / "Morvessa").exists()
    assert [n for n in run.host.names() if n.startswith("os.")] == ["os.getenv"]  # the report's sender only
    # The caller's threshold is taken as given, not normalised.
    assert run.host.calls("model.switch_color") == [(number[0], 2, number[2])]


@pytest.mark.parametrize("stored,expected", [
    ("", 0), (" ", 0), (False, 0), (None, 0), (0, 0), (0.0, 0),
    ("3", 3), (" 4 ", 4), ("-1", -1), (2.9, 2), (3, 3), (True, 1),
])
def test_threshold_from_the_form(monkeypatch, tmp_path, stored, expected):
    settings = json.dumps({"Velmorin_color": "Red", "option_menu_mode": "Conservative",
                           "switch_color_velmorin": stored})
    run = run_both(monkeypatch, tmp_path, live_args(number=0, max_loss=20), settings=settings,
                   spies=["switch_color"], **ONE_LOSS)
    [(color, losses, threshold)] = run.host.calls("model.switch_color")
    assert threshold == expected and type(threshold) is int


@pytest.mark.parametrize("stored", ["x", "2.5", "1e3"])
def test_a_threshold_text_that_is_no_integer_fails_with_the_settings_consumed(monkeypatch, tmp_path, stored):
    run = run_both(monkeypatch, tmp_path, live_args(number=0), settings=settings_text(threshold=stored))
    assert isinstance(run.error, ValueError)
    assert "Velmorin.Velmorin_Strategy" in traceback_names(run.error)
    assert run.settings_file.read_text() == ""
    assert not [n for n in run.host.names() if n.startswith("Tavrinox.")]


@pytest.mark.parametrize("initial_balance,rounded", [(2.675, 2.67), (0.125, 0.12), (0.375, 0.38), (500, 500)])
def test_money_is_rounded_at_start_up(monkeypatch, tmp_path, initial_balance, rounded):
    # A loss limit below the first stake: no cycle runs, the outcome is "Tied".
    run = run_both(monkeypatch, tmp_path, live_args(initial_balance=initial_balance, goal=2.675, max_loss=0.125,
                                                    base_unit=0.1, liveStats=True))
    [graph_args] = run.host.calls("Live_Graph.LiveGraph")
    assert graph_args == ("Live Stats", "Velmorin", "assets/Tavrinox_logo.ico", rounded)
    assert type(graph_args[3]) is type(rounded)
    [row] = run.host.calls("Tavrinox.save_data")
    row = row[0]
    assert row[3:8] == [0.1, rounded, 2.67, rounded, "Tied"]
    assert type(row[4]) is type(rounded) and type(row[6]) is type(rounded)
    assert run.host.calls("Tavrinox.save_balance") == [([1],), ([rounded],)]


def test_table_condition_mutes_once_and_speaks_twice_seven_seconds_apart(monkeypatch, tmp_path):
    run = run_both(monkeypatch, tmp_path, live_args(goal=0), is_light=[True, True, True])
    lines = run.host.lines()
    at = lines.index("Tavrinox.max_bets('Casino A', 'Table 7')") + 1
    ask = "Tavrinox.is_light('Casino A', 'Table 7')"
    assert lines[at:at + 8] == [ask, "Tavrinox.mute('Casino A', 'Table 7')", "Tavrinox.speak_message()",
                                "time.sleep(7)", "Tavrinox.speak_message()", ask, ask, ask]
    assert lines[at + 8] == "time.time()"  # goal 0: straight to the session end


def test_a_clear_table_condition_costs_one_question_and_no_time(monkeypatch, tmp_path):
    run = run_both(monkeypatch, tmp_path, live_args(goal=0))
    assert run.host.names() == ["time.time", "pyautogui.size", "Tavrinox.max_bets", "Tavrinox.is_light",
                                "time.time", "Tavrinox.format_time", "datetime.now", "Tavrinox.save_balance",
                                "Tavrinox.save_balance", "Tavrinox.save_data", "os.getenv", "Tavrinox.send_email"]
    assert run.host.calls("Tavrinox.format_time") == [(0,)]


def test_counters_start_at_cons_losses_1_step_1_partial_0(monkeypatch, tmp_path):
    run = run_both(monkeypatch, tmp_path, live_args(max_loss=20), spies=["calculate_step", "switch_color"],
                   **ONE_LOSS)
    assert run.host.calls("model.calculate_step") == [(0, 0, 1, "Red", "Conservative")]
    assert run.host.calls("model.switch_color") == [("Red", 2, 2)]  # 1 + 1 on the first spin off the colour


BAD_STARTS = {
    "APPDATA unset": (dict(number=0), dict(env={"APPDATA": None}), TypeError),
    "no settings file": (dict(number=0), {}, FileNotFoundError),
    "settings not JSON": (dict(number=0), dict(settings="{"), json.JSONDecodeError),
    "number not a sequence": (dict(number=5), {}, TypeError),
    "number too short": (dict(number=["Red", "Conservative"]), {}, IndexError),
    "screen of three values": (dict(), dict(screen=(1920, 1080, 1)), ValueError),
    "screen of one value": (dict(), dict(screen=(1920,)), ValueError),
    "max_bets too short": (dict(), dict(max_bets=[1, 2, 3]), IndexError),
}


@pytest.mark.parametrize("overrides,script,error", BAD_STARTS.values(), ids=BAD_STARTS.keys())
def test_start_up_failures_end_the_run_with_nothing_stored(monkeypatch, tmp_path, overrides, script, error):
    run = run_both(monkeypatch, tmp_path, live_args(**overrides), **script)
    assert isinstance(run.error, error)
    assert "Velmorin.Velmorin_Strategy" in traceback_names(run.error)
    stored = {"Tavrinox.save_balance", "Tavrinox.save_data", "Tavrinox.send_email", "Tavrinox.can_I_bet"}
    assert not stored & set(run.host.names())
    if "settings" in script:  # a failed first read leaves the file as it was
        assert run.settings_file.read_text() == script["settings"]
    if overrides.get("number") == 0 and "settings" not in script:
        assert not run.settings_file.exists()  # the read does not create the file


def test_parameters_by_name_and_by_position_alike(monkeypatch, tmp_path):
    by_name = run_both(monkeypatch, tmp_path / "a", live_args(), results=[9])
    host = ScriptedHost(tmp_path, env={"VELMORIN_REPORT_SENDER_ADDRESS": "reports@test.invalid"}, results=[9])
    with monkeypatch.context() as patch:
        host.install(patch, Velmorin)
        args = list(live_args().values())
        assert Velmorin.Velmorin_Strategy(*args[:4], *args[4:8], to_addr=args[8], version=args[9],
                                          liveStats=args[10]) is None
    assert host.lines() == by_name.host.lines()


@pytest.mark.parametrize("call", [
    lambda f, a: f(*list(a.values())[:10]),
    lambda f, a: f(*a.values(), extra=1),
    lambda f, a: f(*a.values(), casino="again"),
])
def test_a_call_that_does_not_fit_fails_before_any_host_call(monkeypatch, tmp_path, call):
    host = ScriptedHost(tmp_path)
    host.install(monkeypatch, Velmorin)
    with pytest.raises(TypeError, match="Velmorin_Strategy"):
        call(Velmorin.Velmorin_Strategy, live_args())
    assert host.log == []



# A run whose wait is a loop of C calls only (no bytecode runs between its
# turns), interrupted by SIGALRM 50 ms in. Without the run's own signal check
# the child would wait for ever, so it runs in a child interpreter with a time
# limit. It prints the functions the exception passed, innermost last.
WAIT_CHILD = """
import functools, operator, os, pathlib, signal, sys, time, traceback, types
import Velmorin
from support.live_transcript import live_args
from support.scripted_host import ScriptedHost

class TimeUp(Exception):
    pass

class Patch:
    def setattr(self, obj, name, value):
        setattr(obj, name, value)

def time_up(signum, frame):
    raise TimeUp

appdata = pathlib.Path(sys.argv[1])
settings = appdata / "Morvessa" / "form_data.txt"
settings.parent.mkdir()
settings.write_text("")
host = ScriptedHost(appdata, results=[0])
host.install(Patch(), Velmorin)
if sys.argv[2] == "settings poll":
    # os.stat(path) answers a status of size 0 by a chain of C calls.
    status_of = types.SimpleNamespace()
    setattr(status_of, str(settings), types.SimpleNamespace(st_size=0))
    fake_os = types.SimpleNamespace(**vars(host.os))
    fake_os.stat = functools.partial(getattr, status_of)
    Velmorin.os = fake_os
    args = live_args(number=0, max_loss=20)
else:
    # is_light(casino, table) is casino != table: true for good.
    tavrinox = types.SimpleNamespace(**vars(host.Tavrinox))
    tavrinox.is_light, tavrinox.mute, tavrinox.speak_message = operator.ne, operator.eq, object
    Velmorin.Tavrinox = tavrinox
    Velmorin.time = types.SimpleNamespace(time=time.time, sleep=bool)
    args = live_args(max_loss=20)
signal.signal(signal.SIGALRM, time_up)
signal.setitimer(signal.ITIMER_REAL, 0.05)
try:
    Velmorin.Velmorin_Strategy(**args)
except TimeUp as error:
    print([frame.name for frame in traceback.extract_tb(error.__traceback__)])
"""


@pytest.mark.needs("setitimer")
@pytest.mark.parametrize("wait", ["settings poll", "table condition"])
def test_a_signal_reaches_a_wait_on_a_host_that_runs_no_bytecode(tmp_path, wait):
    proc = run_python(WAIT_CHILD, tmp_path, wait, timeout=60)
    assert proc.returncode == 0, proc.stderr
    # The handler ran from the run itself, between two turns of its wait.
    assert ast.literal_eval(proc.stdout.strip())[-2:] == ["Velmorin.Velmorin_Strategy", "time_up"], proc.stdout
