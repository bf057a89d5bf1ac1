"""The end of the live run: final point, outcome, duration, date, storage, report, graph;
and a host that fails part-way.

Runs go through run_both (plug-in and transcription on twin scripted hosts,
whole call logs compared); the asserts pin what the session end must hand over.
"""
import datetime
import email
import email.policy
import pathlib
import traceback

import pytest

from support.child import run_python, subprocess_env
from support.modules import BUILD_DIR
from support.live_transcript import live_args, run_both
from support.scripted_host import HostFault, settings_text

# Red, Conservative, never swapping: 0 loses 14 (step 2), 14 returns 40 for 28, 9 returns 58 for 28.
THREE_SPINS = dict(args=live_args(number=["Red", "Conservative", 0]), script=dict(results=[0, 14, 9]))
SPINS, BALANCES = [0, 1, 2, 4], [100, 86, 98, 128]
SENDER = "reports@test.invalid"  # what run_both puts in VELMORIN_REPORT_SENDER_ADDRESS


def three_spins(monkeypatch, tmp_path, **args):
    return run_both(monkeypatch, tmp_path, {**THREE_SPINS["args"], **args}, **THREE_SPINS["script"])


def test_three_settled_spins_store_history_row_and_report(monkeypatch, tmp_path):
    run = three_spins(monkeypatch, tmp_path)
    host = run.host
    assert host.names()[-8:] == ["time.time", "Tavrinox.format_time", "datetime.now", "Tavrinox.save_balance",
                                 "Tavrinox.save_balance", "Tavrinox.save_data", "os.getenv", "Tavrinox.send_email"]
    assert host.calls("Tavrinox.save_balance") == [(SPINS,), (BALANCES,)]
    assert host.calls("Tavrinox.save_data") == [
        (["05/03/2025", "Casino A", "Velmorin", 1, 100, 15, 128, "Won", "0:00:00"],)]
    [(name, args, kwargs, _)] = [entry for entry in host.log if entry[0] == "Tavrinox.send_email"]
    assert args == ("Casino A", "Table 7", "player@example.org", "Won", "EUR", 1, 100, 128, 15, "0:00:00", "Velmorin")
    assert kwargs == {"from_addr": SENDER}
    assert host.calls("os.getenv") == [("VELMORIN_REPORT_SENDER_ADDRESS",)]


def test_graph_follows_the_run_and_runs_last(monkeypatch, tmp_path):
    run = three_spins(monkeypatch, tmp_path, liveStats=True)
    host = run.host
    [graph] = host.graphs
    assert host.calls("Live_Graph.LiveGraph") == [("Live Stats", "Velmorin", "assets/Tavrinox_logo.ico", 100)]
    # One point per cycle with the stake about to be laid, the final one with stake 0.
    assert graph.points == [([0], [100], 0), ([0], [100], 14), ([0, 1], [100, 86], 28), ([0, 1, 2], [100, 86, 98], 28),
                            (SPINS, BALANCES, 0)]
    names = host.names()
    assert names[-1] == "graph.run" and names.count("graph.run") == 1
    assert all(names[i + 1] == "graph.keep_alive" for i, n in enumerate(names) if n == "graph.update_graph")
    assert names[-11:-8] == ["graph.update_graph", "graph.keep_alive", "time.time"]
    # The loop hands the graph its own lists, the ones it then stores.
    updates = [entry[1] for entry in host.log if entry[0] == "graph.update_graph"][1:]
    saved_spins, saved_balances = (entry[1][0] for entry in host.log if entry[0] == "Tavrinox.save_balance")
    assert all(u[1] is saved_spins and u[2] is saved_balances for u in updates)


@pytest.mark.parametrize("live_stats", [True, 1, "yes", [0], False, 0, None, "", []])
def test_graph_calls_only_when_live_stats_is_truthy(monkeypatch, tmp_path, live_stats):
    run = three_spins(monkeypatch, tmp_path, liveStats=live_stats)
    graph_calls = [n for n in run.host.names() if n.startswith(("graph.", "Live_Graph."))]
    if live_stats:
        assert graph_calls[0] == "Live_Graph.LiveGraph" and graph_calls[-1] == "graph.run"
        assert graph_calls.count("graph.update_graph") == 5
    else:
        assert graph_calls == []
    assert run.host.calls("Tavrinox.save_balance") == [(SPINS,), (BALANCES,)]


@pytest.mark.parametrize("times,seconds", [
    ([1000.0, 1059.9], 59),        # truncated, not rounded
    ([0.0, 3725.99], 3725),
    ([1000, 1061], 61),
    ([10.0, 9.5], 0),              # a clock that stepped back: toward zero
])
def test_duration_in_whole_seconds(monkeypatch, tmp_path, times, seconds):
    run = run_both(monkeypatch, tmp_path, live_args(goal=0), times=times)
    assert run.host.calls("Tavrinox.format_time") == [(seconds,)]
    text = "%d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)
    assert run.host.calls("Tavrinox.save_data")[0][0][8] == text
    assert run.host.calls("Tavrinox.send_email")[0][9] == text


@pytest.mark.parametrize("today,text", [
    (datetime.datetime(2025, 3, 5, 14, 30), "05/03/2025"),
    (datetime.datetime(2024, 12, 31, 23, 59, 59), "31/12/2024"),
    (datetime.datetime(2030, 1, 1, 0, 0), "01/01/2030"),
])
def test_date_of_the_session_row(monkeypatch, tmp_path, today, text):
    run = run_both(monkeypatch, tmp_path, live_args(goal=0), today=today)
    assert run.host.calls("Tavrinox.save_data")[0][0][0] == text


# A host call that raises, as (logged name, which call); the three-spin run with
# the live graph makes every one of these.
FAULTS = [
    ("pyautogui.size", 1), ("Tavrinox.max_bets", 1), ("Tavrinox.is_light", 1), ("Live_Graph.LiveGraph", 1),
    ("Tavrinox.can_I_bet", 2), ("Tavrinox.click_at", 2), ("time.sleep", 3), ("Tavrinox.find_best_combination", 5),
    ("Tavrinox.click_at_base_unit", 1), ("Tavrinox.click_on_red", 2), ("Tavrinox.click_on_six", 3),
    ("Tavrinox.bet_time_closed", 2), ("Tavrinox.result_check", 2), ("graph.update_graph", 3),
    ("graph.keep_alive", 5), ("time.time", 2), ("Tavrinox.format_time", 1), ("datetime.now", 1),
    ("Tavrinox.save_balance", 1), ("Tavrinox.save_balance", 2), ("Tavrinox.save_data", 1),
    ("Tavrinox.send_email", 1), ("graph.run", 1),
]


@pytest.mark.parametrize("fail_at", FAULTS, ids=[f"{name}#{n}" for name, n in FAULTS])
def test_a_failing_host_call_ends_the_run_at_once(monkeypatch, tmp_path, fail_at):
    run = run_both(monkeypatch, tmp_path, {**THREE_SPINS["args"], "number": 0, "liveStats": True},
                   settings=settings_text("Red", "Conservative", "0"), fail_at=fail_at, **THREE_SPINS["script"])
    assert isinstance(run.error, HostFault)
    names = run.host.names()
    # Nothing after the fault: it is the last call, and the n-th of its name.
    assert names[-1] == fail_at[0] and names.count(fail_at[0]) == fail_at[1]
    frames = [frame.name for frame in traceback.extract_tb(run.error.__traceback__)]
    assert "Velmorin.Velmorin_Strategy" in frames
    assert frames.index("Velmorin.Velmorin_Strategy") < frames.index("_record")
    assert run.settings_file.read_text() == ""  # consumed all the same


# ---- the report's sender address -------------------------------------------------------------

def built_sender_default():
    cache = pathlib.Path(BUILD_DIR).parent / "CMakeCache.txt"
    if not cache.exists():
        pytest.skip(f"no CMake cache next to {BUILD_DIR}")
    for line in cache.read_text().splitlines():
        if line.startswith("VELMORIN_REPORT_SENDER_ADDRESS:"):
            return line.split("=", 1)[1]
    pytest.fail("the build has no VELMORIN_REPORT_SENDER_ADDRESS")


REPORT_RUN = """
import email, email.policy, pathlib, sys
import Tavrinox, Velmorin
Velmorin.Velmorin_Strategy("Casino", "Standard", "EUR", 1, 100, 0, 50, ["Red", "Conservative", 0],
                           "player@example.org", 1, False)
[call] = [c for c in Tavrinox.CALLS if c.name == "send_email"]
[eml] = pathlib.Path(sys.argv[1], "outbox").glob("*.eml")
message = email.message_from_bytes(eml.read_bytes(), policy=email.policy.default)
# The address is no attribute of the module, under any name.
kept = "report_sender_address" in vars(Velmorin) or call.kwargs["from_addr"] in vars(Velmorin).values()
print(call.kwargs["from_addr"], message["From"], kept, sep="\\n")
"""


@pytest.mark.parametrize("variable", [None, "", "dealer@casino.example"])
def test_sender_address_is_the_build_default_unless_the_environment_says(tmp_path, variable):
    env = subprocess_env()
    env.pop("VELMORIN_REPORT_SENDER_ADDRESS", None)
    if variable is not None:
        env["VELMORIN_REPORT_SENDER_ADDRESS"] = variable
    env["HOSTSIM_OUTPUT_DIR"] = str(tmp_path)
    proc = run_python(REPORT_RUN, tmp_path, env=env)
    assert proc.returncode == 0, proc.stderr
    out = proc.stdout.splitlines()
    expected = variable or built_sender_default()
    assert out == [expected, expected, "False"]
