"""The dry-run demo, run as `make demo` runs it (a child interpreter), on a small
table; its summary must be true to the files it wrote."""
import email
import email.policy
import json
import math
import os
import re
import sqlite3
import subprocess
import sys

import pytest

from support.modules import BUILD_DIR, ROOT
from support.platform import project_version

DEMO = ROOT / "demo" / "run_demo.py"
# The high-limit table proposes 1, 2, 5, 10 and 25: few candidates, short sessions.
SMALL = ["--table", "High Roller", "--seed", "11", "--colour", "Black", "--mode", "Agressive", "--threshold", "1"]


def run_demo(*args, cwd=ROOT):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("HOSTSIM_", "APPDATA"))}
    env["VELMORIN_BUILD_DIR"] = str(BUILD_DIR)
    return subprocess.run([sys.executable, str(DEMO), *map(str, args)], env=env, cwd=cwd, capture_output=True,
                          text=True, timeout=300)


def summary_of(stdout):
    lines = stdout.split("\nSummary\n", 1)[1].splitlines()
    return dict(re.match(r"  ([a-z ]+): +(.*)$", line).groups() for line in lines)


def wilson_bounds(percent, n=10000, z=1.959963984540054):
    """The two roots of (p - q)^2 = z^2 q (1 - q) / n, in percent."""
    p = percent / 100
    a, b, c = 1 + z * z / n, -(2 * p + z * z / n), p * p
    root = math.sqrt(b * b - 4 * a * c)
    return (-b - root) / (2 * a) * 100, (-b + root) / (2 * a) * 100


@pytest.fixture(scope="module")
def demo_run(tmp_path_factory):
    out = tmp_path_factory.mktemp("demo") / "out"
    proc = run_demo("--output", out, *SMALL)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return proc.stdout, out


@pytest.mark.needs("matplotlib")  # the live session draws its graph
def test_summary_agrees_with_the_files(demo_run):
    stdout, out = demo_run
    summary = summary_of(stdout)
    host = out / "host"
    db = sqlite3.connect(ROOT / summary["sqlite db"])  # paths are shown relative to where the demo ran
    [(result, balance, base_unit, goal)] = db.execute("SELECT result, balance, base_unit, goal FROM sessions")
    spins, balances = [json.loads(t) for (t,) in db.execute("SELECT items_json FROM balance_lists ORDER BY id")]
    rounds = json.loads((host / "table-rounds.json").read_text())

    assert summary["outcome"] == result
    assert int(summary["spins"]) == len(rounds) == len(spins) - 1 == spins[-1] - 1
    # The settled spins before each balance, then the final point, which the host numbers one past them.
    shown, final = re.fullmatch(r"(.*), then (\d+) at the end \((\d+) points for (\d+) spins: .*\)",
                                summary["spin list"]).group(1, 2)
    listed = [int(n) for n in shown.replace("...", "").split(",") if n.strip()]
    assert listed[:2] == spins[:2] and listed[-1] == spins[-2] and int(final) == spins[-1]
    assert summary["spin list"].endswith(f"({len(spins)} points for {len(rounds)} spins: the host numbers its "
                                         "final point one past the last spin settled)")
    assert float(summary["final balance"].split()[0]) == pytest.approx(balance) == balances[-1]
    laid = sum(r["stake"] for r in rounds)
    assert float(summary["chips laid"]) == pytest.approx(laid, abs=0.005)
    # Booked per spin: the balance lost over the spin plus what the table paid back.
    booked = [before - after + r["payout"] for r, before, after in zip(rounds, balances, balances[1:])]
    assert booked == pytest.approx([r["stake"] for r in rounds], abs=1e-6)
    assert summary["stakes booked"].startswith(f"{sum(booked):.2f} (equal on every spin; 0 clicks refused)")

    message = email.message_from_bytes((ROOT / summary["report eml"]).read_bytes(), policy=email.policy.default)
    body = dict(line.split(": ", 1) for line in message.get_content().splitlines())
    assert body["Result"] == result and float(body["Final balance"]) == pytest.approx(balance)
    assert summary["report"] == f"{result} to {message['To']} from {message['From']}"
    assert (ROOT / summary["graph png"]).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert [ROOT / summary[key] for key in ("graph png", "sqlite db", "report eml")] == [
        *(host / "graphs").glob("*.png"), host / "hostsim.sqlite3", *(host / "outbox").glob("*.eml")]
    assert (out / "appdata" / "Morvessa" / "form_data.txt").stat().st_size == 0


@pytest.mark.needs("matplotlib")  # the live session draws its graph
def test_estimates_are_shown_with_their_wilson_interval(demo_run):
    stdout, out = demo_run
    lines = stdout.splitlines()
    assert lines.count("Please wait while calculating the optimal base unit ...") == 1
    assert lines.count("Please wait while calculating the probability ...") == 1
    shown = re.findall(r"(\d+\.\d\d) %   95% interval (\d+\.\d\d) to (\d+\.\d\d) %", stdout)
    assert len(shown) == 2  # the proposal, and the estimate at the proposed unit
    for estimate, low, high in shown:
        expected = wilson_bounds(float(estimate))
        assert (float(low), float(high)) == pytest.approx(expected, abs=0.006)
    proposed = re.search(r"proposed base unit: (\S+) at", stdout).group(1)
    [(stored,)] = sqlite3.connect(out / "host" / "hostsim.sqlite3").execute("SELECT base_unit FROM sessions")
    assert float(proposed) == stored


@pytest.mark.needs("matplotlib")  # the live session draws its graph
def test_the_strategy_is_installed_and_its_settings_written_as_the_form_saves_them(demo_run):
    stdout, out = demo_run
    index = (out / "frontend" / "index.html").read_text()
    assert index.count('<option value="Velmorin">Velmorin</option>') == 1
    assert "toggleVelmorinOptions();" in (out / "frontend" / "scripts.js").read_text()
    written = json.loads(re.search(r"form_data\.txt: (\{.*\})", stdout).group(1))
    assert written == {"option_menu_strategy": "Velmorin", "quilmet_target": "", "zentaro_center": "",
                       "Velmorin_color": "Black", "switch_color_velmorin": "1", "option_menu_mode": "Agressive"}


@pytest.mark.needs("matplotlib")  # the live session draws its graph
def test_progress_lines_count_settled_spins_as_the_summary_does(demo_run):
    stdout, out = demo_run
    shown = [int(n) for n in re.findall(r"^  spins +(\d+)  balance", stdout, re.MULTILINE)]
    assert shown[0] == 0 and shown[-1] == int(summary_of(stdout)["spins"])
    [end] = re.findall(r"^  spins +(\d+)  balance +[\d.]+  end of session$", stdout, re.MULTILINE)
    assert int(end) == shown[-1]


def test_the_graph_is_handed_settled_spins(monkeypatch, capsys):
    """The start-up's point, the loop's points and the session end's point
    (which the run numbers one higher) reach the stand-in graph as spins
    settled, as the progress lines and the summary count them."""
    import importlib.util
    import Live_Graph
    spec = importlib.util.spec_from_file_location("run_demo", DEMO)
    demo = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(demo)
    monkeypatch.setattr(demo.sys.stdout, "isatty", lambda: False, raising=False)
    graph = demo.progress_graph(Live_Graph)("Live Stats", "Velmorin", "icon", 100.0)
    graph.update_graph("Velmorin", [0], [100.0], 0)
    for n in range(3):
        graph.update_graph("Velmorin", list(range(n + 1)), [100.0 - n] * (n + 1), 15)
    graph.update_graph("Velmorin", [0, 1, 2, 4], [100.0, 99.0, 98.0, 97.0], 0)
    assert graph.points() == [(0, 100.0), (1, 99.0), (2, 98.0), (3, 97.0)]
    lines = capsys.readouterr().out.splitlines()
    assert lines == ["  spins    0  balance    100.00  stake   15.00",
                     "  spins    3  balance     97.00  end of session"]


@pytest.mark.needs("matplotlib")
def test_the_graph_draws_the_goal_and_the_loss_limit(monkeypatch, tmp_path):
    """The levels reach the graph the live run opens, and the graph draws them beside the start."""
    import importlib.util
    import types
    import Live_Graph
    from matplotlib.axes import Axes
    spec = importlib.util.spec_from_file_location("run_demo", DEMO)
    demo = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(demo)
    opened = []

    def strategy(casino, table, currency, base_unit, balance, *rest):
        graph = Live_Graph.LiveGraph("Live Stats", "Velmorin", "icon", balance)
        graph.update_graph("Velmorin", [0, 2], [balance, balance - 14], 0)
        opened.append((graph.levels, graph.run()))

    tavrinox = types.SimpleNamespace(reset=lambda seed: None)
    args = demo.parse_args(["--bankroll", "200", "--goal", "40.5", "--max-loss", "60", "--no-graph"])
    drawn = []
    monkeypatch.setattr(Axes, "axhline", lambda self, y, **kw: drawn.append((y, kw.get("label"))))
    monkeypatch.setenv("HOSTSIM_OUTPUT_DIR", str(tmp_path))
    demo.play_live(types.SimpleNamespace(Velmorin_Strategy=strategy), tavrinox, Live_Graph, 1.0, args)
    [(levels, png)] = opened
    assert levels == ((240.5, "goal +40.5"), (140.0, "loss limit -60"))
    assert drawn == [(200.0, "start"), (240.5, "goal +40.5"), (140.0, "loss limit -60")]
    assert open(png, "rb").read(8) == b"\x89PNG\r\n\x1a\n"
    assert Live_Graph.LiveGraph.levels == ()  # the host's own graph class is given back untouched


@pytest.mark.parametrize("args, outcome, reason", [
    (["--max-loss", "30", "--base-unit", "1", "--seed", "1"], "Lost",
     "the next stake 28.00 (step 2) would pass the loss limit: balance 78.00, lowest allowed 70.00 "
     "(start 100.00 - loss limit 30.00)"),
    (["--bankroll", "100000", "--goal", "10000", "--max-loss", "50000", "--base-unit", "400"], "Tied",
     "the next colour stake 2800.00 (step 1) is above the table maximum 2500.00"),
    (["--goal", "0", "--base-unit", "1"], "Won", "goal reached: balance 100.00 >= 100.00 (start 100.00 + goal 0.00)"),
], ids=["loss limit", "table maximum", "goal"])
def test_the_summary_says_why_the_session_stopped(tmp_path, args, outcome, reason):
    proc = run_demo("--output", tmp_path / "out", "--no-graph", *args)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    summary = summary_of(proc.stdout)
    assert (summary["outcome"], summary["stopped"]) == (outcome, reason)


@pytest.mark.needs("matplotlib")  # the live session draws its graph
def test_the_mode_played_is_said(demo_run):
    assert "\n  mode Agressive (--mode): 15 units a step, 8 of them on the colour\n" in demo_run[0]


@pytest.mark.needs("matplotlib")  # the live session draws its graph
def test_goal_reached_is_said_when_the_run_won(demo_run):
    summary = summary_of(demo_run[0])
    if summary["outcome"] == "Won":
        assert summary["stopped"].startswith("goal reached: balance ")
    else:
        assert not summary["stopped"].startswith(("goal reached", "not determined"))


@pytest.mark.parametrize("args, message", [
    (["--bankroll", "-1"], "argument --bankroll: '-1': an amount cannot be negative"),
    (["--goal", "nan"], "argument --goal: 'nan' is not a finite amount"),
    (["--max-loss", "inf"], "argument --max-loss: 'inf' is not a finite amount"),
    (["--max-loss", "-0.01"], "argument --max-loss: '-0.01': an amount cannot be negative"),
    (["--base-unit", "0"], "argument --base-unit: '0': a base unit must be above 0"),
    (["--base-unit", "-2"], "argument --base-unit: '-2': a base unit must be above 0"),
    (["--threshold", "-1"], "argument --threshold: '-1': the number of spins cannot be negative"),
    (["--bankroll", "lots"], "argument --bankroll: 'lots' is not a number"),
])
def test_nonsense_is_refused_with_status_2_and_no_traceback(tmp_path, args, message):
    proc = run_demo("--output", tmp_path / "out", *args)
    assert proc.returncode == 2
    [line] = proc.stderr.splitlines()  # one line: the usage only with --help
    assert line.startswith(f"run_demo.py: error: {message}"), line
    assert proc.stdout == "" and not (tmp_path / "out").exists()


@pytest.mark.parametrize("args, message", [
    (["--bankroll", "1e300"], "the balance could reach 1e+300, at or past 2**44 (17,592,186,044,416), where the "
                              "run's amounts no longer keep their cents"),
    (["--bankroll", "1e15", "--base-unit", "1"], "the balance could reach 1e+15, at or past 2**44"),
    (["--bankroll", "17592186044136", "--base-unit", "1"], "the balance could reach 1.75922e+13, at or past 2**44"),
    (["--base-unit", "1000"], "at base unit 1000 the first stake (14000.00 Conservative) passes the loss limit "
                              "50.00: the session would end before its first spin"),
    (["--max-loss", "5", "--base-unit", "1", "--mode", "Agressive"],
     "at base unit 1 the first stake (15.00 Agressive) passes the loss limit 5.00"),
    (["--max-loss", "1"], "at every base unit of 'Standard Roulette' that fits (0.1, 0.2, 0.5, 1) the first stake "
                          "(1.40 Conservative) passes the loss limit 1.00"),
    (["--goal", "0"], "no base unit fits: every candidate of 'Standard Roulette' is above the goal 0.00, the "
                      "bankroll 100.00 or the loss limit 50.00"),
    (["--goal", "0.05"], "no base unit fits: every candidate of 'Standard Roulette' is above the goal 0.05"),
    (["--base-unit", "0.0001"], "at base unit 0.0001 no spin can move a balance of 100"),
    (["--seed", ""], "argument --seed: cannot be empty"),
    (["--table", " "], "argument --table: cannot be empty"),
], ids=["cents lost", "1e15", "just past the limit", "first stake", "first stake Agressive", "every first stake",
        "goal 0", "nothing fits", "no spin moves", "empty seed", "blank table"])
def test_what_cannot_be_played_exactly_is_refused_in_one_line_before_anything_is_made(tmp_path, args, message):
    proc = run_demo("--output", tmp_path / "out", "--no-graph", *args)
    assert proc.returncode == 2, proc.stdout + proc.stderr
    [line] = proc.stderr.splitlines()
    assert line.startswith(f"run_demo.py: error: {message}"), line
    assert proc.stdout == "" and not (tmp_path / "out").exists()


def test_a_bankroll_just_below_the_limit_is_played_to_the_cent(tmp_path):
    proc = run_demo("--output", tmp_path / "out", "--no-graph", "--no-exact", "--bankroll", "1.7e13",
                    "--base-unit", "0.1", "--seed", "1")
    assert proc.returncode == 0, proc.stdout + proc.stderr
    summary = summary_of(proc.stdout)
    assert "(equal on every spin; 0 clicks refused)" in summary["stakes booked"]
    assert summary["stopped"].startswith(("goal reached", "the next stake")), summary["stopped"]


@pytest.mark.needs("matplotlib")  # the live session draws its graph
def test_the_version_printed_says_when_the_code_is_past_the_release(demo_run):
    import subprocess as sp
    head = sp.run(["git", "-C", str(ROOT), "rev-parse", "--short", "HEAD"], capture_output=True, text=True)
    tagged = sp.run(["git", "-C", str(ROOT), "describe", "--tags", "--exact-match", "--match",
                     f"v{project_version()}"], capture_output=True, text=True).returncode == 0
    version = project_version() if head.returncode or tagged else f"{project_version()}+dev.g{head.stdout.strip()}"
    assert demo_run[0].startswith(f"Velmorin {version} dry run against the simulated host")


def test_amounts_no_spin_can_move_are_refused_before_anything_is_played(tmp_path):
    for args in (["--bankroll", "1e300", "--goal", "1e300"], ["--bankroll", "1e300", "--goal", "1e300", "--base-unit", "2"]):
        proc = run_demo("--output", tmp_path / "out", *args)
        assert proc.returncode == 2, proc.stdout + proc.stderr
        assert "no spin can move a balance of 1e+300" in proc.stderr and "nothing is played" in proc.stderr
        assert proc.stdout == "" and not (tmp_path / "out").exists()


def test_help_explains_every_option_and_the_swap_count():
    proc = run_demo("--help")
    assert proc.returncode == 0
    import argparse
    for option in ("--casino", "--currency", "--colour", "--mode", "--threshold", "--table", "--seed"):
        line = proc.stdout.split(f"\n  {option}", 1)[1].split("\n  -", 1)[0]
        assert len(" ".join(line.split()[1:])) > 20, option
    text = " ".join(proc.stdout.split())
    assert "The count starts at 1" in text and "with 2 (the default), a first round off the colour swaps at once" \
        in text and "round 2 plays the other colour" in text
    del argparse


def test_the_threshold_0_is_said_never_to_swap(tmp_path):
    proc = run_demo("--output", tmp_path / "out", "--no-graph", "--no-exact", "--threshold", "0", "--base-unit", "2",
                    "--max-loss", "30")
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert "[5/5] live session at base unit 2.0, Red, Conservative, never swaps" in proc.stdout
    assert "  mode Conservative (the demo default; --mode Agressive plays the other): 14 units a step, 7 of them on " \
           "the colour\n" in proc.stdout
    assert "swap after 0" not in proc.stdout


def test_a_folder_the_demo_did_not_make_is_left_alone(tmp_path):
    keep = tmp_path / "mine.txt"
    keep.write_text("not the demo's")
    proc = run_demo("--output", tmp_path, *SMALL)
    assert proc.returncode != 0 and "not made by this demo" in proc.stderr
    assert [p.name for p in tmp_path.iterdir()] == ["mine.txt"] and keep.read_text() == "not the demo's"


@pytest.mark.needs("matplotlib")  # the live session draws its graph
def test_exact_odds_stand_beside_the_estimate_for_both_settings(demo_run):
    velmorin_odds = pytest.importorskip("velmorin_odds")
    stdout, _ = demo_run
    assert "the search and the estimate play the simulator's settings: Red, Agressive, no colour swap, " \
           "no table limit" in stdout
    proposed = float(re.search(r"proposed base unit: (\S+) at", stdout).group(1))
    money = dict(base_unit=proposed, balance=100.0, goal=20.0, max_loss=50.0)
    sim = velmorin_odds.solve(rules="simulator", **money)
    live = velmorin_odds.solve(rules="live", mode="Agressive", swap_after=1, table_max=15000, color="Black",
                               **money)
    assert (f"exact, simulator's settings (what the search and the estimate measure): "
            f"{100 * sim['outcomes']['yes']:.2f} % (search ") in stdout
    assert f"expected profit {sim['expected_profit']:+.2f} per session" in stdout
    played = ", ".join(f"{name} {100 * p:.2f} %" for name, p in live["outcomes"].items())
    assert (f"exact, the settings played next (Black, Agressive, swap after 1, table colour maximum 15000): "
            f"{played}\n") in stdout
    assert f"expected profit of the session played next: {live['expected_profit']:+.2f} per session" in stdout
    assert live["expected_profit"] < 0
