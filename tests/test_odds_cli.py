"""The player's command line `python -m velmorin_odds`: its input checks, its
view of the plug-in's base unit search (checked against the built search),
the Wilson interval, the progress line, the picture, and whole runs in a child
interpreter on settings short enough to solve at once: the money alone, the
packaged table profiles and version, the text fitted to a terminal, rows that
never play, and the amounts past which no figure could be exact."""
import io
import json
import math
import re
import shutil
import signal
import subprocess
import sys

import pytest

import Velmorin
from support.child import subprocess_env
from support.modules import ROOT
from support.platform import plain_make_env, project_version
from support.sim_support import Wheel, install
# The package as the build lays it out, beside the plug-in's module.
import velmorin_odds
from velmorin_odds import cli, night, progress, ranking, simulate

PROG = "python -m velmorin_odds"


def run_cli(*args, cwd=None):
    env = subprocess_env()
    return subprocess.run([sys.executable, "-m", "velmorin_odds", *map(str, args)], env=env, cwd=cwd,
                          capture_output=True, text=True, timeout=300)


# ---- bad input ----------------------------------------------------------------------------

@pytest.mark.parametrize("args, named", [
    (["--base-unit", "0"], "--base-unit"),
    (["--base-unit", "-0.2"], "--base-unit"),
    (["--base-unit", "nan"], "--base-unit"),
    (["--base-unit", "inf"], "--base-unit"),
    (["--base-unit", "two"], "--base-unit"),
    (["--base-unit", "0.2", "--balance", "-100"], "--balance"),
    (["--base-unit", "0.2", "--goal", "-1"], "--goal"),
    (["--base-unit", "0.2", "--max-loss", "NaN"], "--max-loss"),
    (["--base-unit", "0.2", "--swap-after", "-1"], "--swap-after"),
    (["--base-unit", "0.2", "--swap-after", "1.5"], "--swap-after"),
    (["--base-unit", "0.2", "--mode", "Aggressive"], "--mode"),
    (["--base-unit", "0.2", "--rules", "casino"], "--rules"),
    (["--base-unit", "0.2", "--table-max", "0"], "--table-max"),
    (["--candidates", "0.1,,0.2"], "--candidates"),
    (["--candidates", "0.1,x"], "--candidates"),
    (["--candidates", "0.1,-2"], "--candidates"),
    (["--table", "micro", "--thresholds", "0,-1"], "--thresholds"),
    (["--base-unit", "0.2", "--simulate", "0"], "--simulate"),
    (["--base-unit", "0.2", "--plot", "odds.svg"], "--plot"),
    (["--base-unit", "0.2", "--plot", "no-such-folder/odds.png"], "--plot"),
    (["--base-unit", "0.2", "--candidates", "0.1,0.2"], "--candidates"),
    (["--base-unit", "0.2", "--rules", "simulator", "--mode", "Conservative"], "--mode Conservative"),
    (["--base-unit", "0.2", "--rules", "simulator", "--swap-after", "2"], "--swap-after 2"),
    (["--table", "micro", "--rules", "simulator", "--table-max", "500"], "--table-max 500"),
    (["--base-unit", "0.2", "--seed", "3"], "--seed"),
    (["--base-unit", "0.2", "--max-states", "0"], "--max-states"),
    (["--base-unit", "0.2", "--unknown"], "--unknown"),
    (["--base-unit", "0.2", "--sessions", "0"], "--sessions"),
    (["--base-unit", "0.2", "--sessions", "1001"], "--sessions"),
    (["--base-unit", "0.2", "--total-loss", "50"], "--total-loss"),
    (["--base-unit", "0.2", "--sessions", "3", "--total-loss", "-1"], "--total-loss"),
    (["--base-unit", "0.2", "--exact-balances"], "--exact-balances"),
    (["--table", "micro", "--rank-by", "luck"], "--rank-by"),
    (["--table", " "], "--table"),
    (["--base-unit", "2", "--simulate", "1", "--seed", ""], "--seed"),
    (["--base-unit", "1e400"], "--base-unit"),          # a decimal past what a float holds
    (["--base-unit", "1e-400"], "--base-unit"),         # and one a float rounds to 0
], ids=lambda v: " ".join(v) if isinstance(v, list) else None)
def test_bad_input_is_one_line_and_exit_2(tmp_path, args, named):
    proc = run_cli(*args, cwd=tmp_path)
    assert proc.returncode == 2, proc.stdout + proc.stderr
    assert proc.stdout == ""
    lines = proc.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith(f"{PROG}: error: ") and named in lines[0], proc.stderr
    assert not list(tmp_path.iterdir())


# An install without the package's dependencies (pip --no-deps) lacks numpy;
# matplotlib is an extra. Each missing one is one line and exit 1, not a
# traceback; the night's is said before anything is solved.
WITHOUT = """
import sys
sys.modules[sys.argv[1]] = None  # an import of it fails as a missing module's does
from velmorin_odds import cli
sys.exit(cli.main(sys.argv[2:]))
"""


@pytest.mark.parametrize("missing, option, args", [
    ("numpy", "--sessions", ["--sessions", "3"]),
    ("matplotlib", "--plot", ["--plot", "odds.png"]),
])
def test_a_missing_optional_module_is_one_line_and_exit_1(tmp_path, missing, option, args):
    proc = subprocess.run([sys.executable, "-c", WITHOUT, missing, "--base-unit", "1", "--balance", "20",
                           "--goal", "5", "--max-loss", "10", *args], env=subprocess_env(), cwd=tmp_path,
                          capture_output=True, text=True, timeout=300)
    assert (proc.returncode, proc.stdout) == (1, "")
    assert proc.stderr.startswith(f"{PROG}: {option} needs {missing} (") and proc.stderr.count("\n") == 1, proc.stderr
    assert proc.stderr.endswith(f": pip install {missing}\n")
    assert not list(tmp_path.iterdir())


def test_help_explains_every_option():
    proc = run_cli("--help")
    assert proc.returncode == 0 and proc.stderr == ""
    actions = {a.option_strings[0]: a for a in cli.build_parser()._actions}
    for option in ("--rules", "--base-unit", "--balance", "--goal", "--max-loss", "--mode", "--swap-after",
                   "--table-max", "--candidates", "--table", "--simulate", "--plot", "--json"):
        assert len(actions.pop(option).help) > 20, option
        assert f"\n  {option} " in proc.stdout or f"\n  {option}\n" in proc.stdout, option
    assert all(len(a.help) > 20 for a in actions.values())
    assert cli.build_parser().parse_args([]).rules == "live"


# ---- the search's view: fit test and pick, against the built search --------------------------

class Estimates:
    """Velmorin_Percentage's place in the namespace: records the candidates estimated."""

    def __init__(self, answer):
        self.answer, self.asked = answer, []

    def __call__(self, base_unit, *args):
        self.asked.append(base_unit)
        return self.answer(base_unit)


@pytest.fixture
def search(monkeypatch):
    """Runs the built Velmorin_Optimal_Base_Unit on given candidates and estimates."""
    def run(candidates, balance, goal, max_loss, answer):
        monkeypatch.setattr(Velmorin.Tavrinox, "get_base_units", lambda *a: list(candidates))
        estimates = Estimates(answer)
        monkeypatch.setattr(Velmorin, "Velmorin_Percentage", estimates)
        picked = Velmorin.Velmorin_Optimal_Base_Unit("casino", "table", "EUR", balance, goal, max_loss, "me")
        return picked, estimates.asked
    return run


MONEY = [
    ([0.1, 0.5, 1, 5], 100, 2, 50),
    ([0.1, 0.2, 0.5, 1, 2, 5], 100, 20, 50),
    ([1, 2, 5, 10, 25], 100, 20, 50),
    ([0.5, 1, 2, 3], 2, 1, 3),            # equal to the goal or the bankroll: still fits
    ([0.3, 0.1, 0.2], 100.0, 0.1, 0.2),   # fractional limits
    ([5, 10], 100, 20, 4),                # nothing fits
]


@pytest.mark.parametrize("candidates, balance, goal, max_loss", MONEY, ids=repr)
def test_fit_test_is_the_searchs(capsys, search, candidates, balance, goal, max_loss):
    _, asked = search(candidates, balance, goal, max_loss, lambda bu: 1.0)
    assert asked == [bu for bu in candidates if ranking.fits(bu, balance, goal, max_loss)]


@pytest.mark.parametrize("candidates, balance, goal, max_loss", MONEY, ids=repr)
@pytest.mark.parametrize("scores", ["rising", "falling", "ties", "zero"])
def test_published_pick_is_the_searchs(capsys, search, candidates, balance, goal, max_loss, scores):
    score = {"rising": lambda i: 10.0 + i, "falling": lambda i: 90.0 - i,
             "ties": lambda i: 50.0 + (i % 2), "zero": lambda i: 0.0}[scores]
    percentages = [score(i) for i in range(len(candidates))]
    by_unit = dict(zip(candidates, percentages))
    (picked, percent), _ = search(candidates, balance, goal, max_loss, lambda bu: by_unit[bu])
    index = ranking.published_pick(candidates, percentages, balance, goal, max_loss)
    assert candidates[index] == picked
    expected = percentages[index] if ranking.fits(candidates[index], balance, goal, max_loss) else 0.0
    assert expected == percent


@pytest.mark.parametrize("base_unit, balance, goal, max_loss, starts", [
    (5, 100, 20, 50, False),        # first stake 75 above the loss limit: the fit test passes it anyway
    (1, 100, 20, 15, True),         # a stake equal to the loss limit plays (100 - 15 + 15 is 100)
    (0.002, 0.3, 1, 0.03, False),   # (0.3 - 0.03) + 0.03 is 0.30000000000000004, above 0.3
    (1, 100, 0, 50, False),         # goal 0: reached before the first spin
    (0.2, 100.004, 20, 50, True),
])
def test_can_start_is_the_loop_test(monkeypatch, base_unit, balance, goal, max_loss, starts):
    wheel = install(monkeypatch, Wheel(3))
    Velmorin.Velmorin_Simulator(base_unit, balance, goal, max_loss)
    assert ranking.can_start(base_unit, balance, goal, max_loss) is starts is (wheel.calls > 0)


# ---- the ranking ----------------------------------------------------------------------------

def _row(rules, base_unit, win, profit, mode="Agressive", swap=0):
    outcomes = {"yes": win, "no": 1 - win} if rules == "simulator" else {"Won": win, "Lost": 1 - win}
    return {"setting": ranking.Setting(rules, base_unit, mode, swap),
            "result": {"rules": rules, "outcomes": outcomes, "expected_profit": profit}}


def test_ranking_orders_by_win_then_profit_then_grid_order():
    rows = [_row("live", 0.1, 0.55, -5.0), _row("live", 0.2, 0.55 + 1e-15, -4.0), _row("live", 0.5, 0.56, -6.0),
            _row("live", 1, 0.40, -2.0), _row("live", 2, 0.55, -4.0, swap=2)]
    ranked = [r["setting"].base_unit for r in ranking.rank(rows)]
    # 0.2 and the later 2 tie on both counts (within rounding): the grid's order decides.
    assert ranked == [0.5, 0.2, 2, 0.1, 1]


def test_grid_covers_candidates_modes_and_thresholds():
    live = ranking.grid("live", [0.2, 1], thresholds=(0, 3), table_max=2500)
    assert [(s.base_unit, s.mode, s.swap_after, s.table_max) for s in live] == [
        (bu, m, t, 2500) for bu in (0.2, 1) for m in ranking.MODES for t in (0, 3)]
    sim = ranking.grid("simulator", [0.2, 1], thresholds=(0, 3), table_max=2500)
    assert [s.solve_arguments() for s in sim] == [{"rules": "simulator", "base_unit": bu} for bu in (0.2, 1)]


# ---- the Wilson interval, the progress line -------------------------------------------------

@pytest.mark.parametrize("successes, trials", [(0, 10000), (1, 10000), (5467, 10000), (10000, 10000),
                                               (109300, 200000), (3, 7)])
def test_wilson_interval_solves_the_score_equation(successes, trials):
    z = simulate.Z95
    low, high = simulate.wilson(successes, trials)
    p = successes / trials
    # The bounds are the q with (p - q)^2 = z^2 q (1 - q) / n.
    for q in (low, high):
        assert (p - q) ** 2 == pytest.approx(z * z * q * (1 - q) / trials, abs=1e-15)
    assert 0.0 <= low <= p <= high <= 1.0 and low < high


def test_progress_stays_silent_for_a_second_then_draws_and_clears():
    now = [0.0]
    out = io.StringIO()
    bar = progress.Progress(total=4, stream=out, enabled=True, clock=lambda: now[0])
    callback = bar.solving("first")
    callback(10, False)
    now[0] = 0.9
    callback(500, False)
    assert out.getvalue() == ""
    now[0] = 1.5
    callback(1234567, False)
    assert out.getvalue().endswith("[" + "." * progress.WIDTH + "] 0/4  first: 1,234,567 states, 1.5 s")
    bar.solving("second")(2, True)
    bar.solving("third")
    assert "] 2/4  third: 0 states" in out.getvalue().rsplit("\r", 1)[1]
    bar.close()
    assert out.getvalue().endswith("\r")
    assert out.getvalue().rsplit("\r", 2)[1].strip() == ""


def test_progress_is_off_when_not_asked_for_or_not_a_terminal():
    out = io.StringIO()          # not a terminal
    now = [5.0]
    bar = progress.Progress(stream=out, clock=lambda: now.__setitem__(0, now[0] + 10) or now[0])
    bar.solving("x")(99, False)
    bar.close()
    assert out.getvalue() == ""


# ---- the picture ----------------------------------------------------------------------------

def _solved(rules, base_unit, win, profit, mode="Agressive", spins=10.0):
    row = _row(rules, base_unit, win, profit, mode)
    row["result"].update(expected_spins=spins, expected_final_balance=100 + profit,
                         distribution=[(50.2, 1 - win - 0.01), (100, 0.01), (120.4, win)])
    row["thresholds"] = [0]
    return row


@pytest.mark.needs("numpy", "matplotlib")
@pytest.mark.parametrize("rows, sessions, size", [
    # Two panels a row, 640 by 480 each.
    ([_solved("live", bu, 0.5 - bu / 10, -bu, mode) for bu in (0.1, 0.2, 1, 5) for mode in ranking.MODES],
     None, (960, 1280)),
    ([_solved("simulator", 0.2, 0.55, -4.8), _solved("simulator", 5, 0.0, 0.0, spins=0.0)], None, (960, 1280)),
    ([_solved("simulator", 0.2, 0.55, -4.8), _solved("simulator", 5, 0.0, 0.0, spins=0.0)], 3, (960, 1280)),
    ([_solved("live", 0.2, 0.55, -4.8)], None, (480, 640)),
    ([_solved("live", 0.2, 0.55, -4.8)], 10, (480, 1280)),
    ([_solved("live", 5, 0.0, 0.0, spins=0.0)], 10, (480, 1280)),
], ids=["grid", "simulator", "simulator, night", "one setting", "one setting, night", "never plays, night"])
def test_plot_writes_a_png_with_a_panel_per_view(tmp_path, rows, sessions, size):
    import matplotlib.image
    from velmorin_odds import plot
    path = tmp_path / "odds.png"
    for row in rows:
        row["result"]["error_bound"] = 1e-12
    total = None if sessions is None else night.night(rows[0]["result"], 100, sessions, 100)
    plot.draw(path, plot.View(rows, rows[0], 100, 20, 50, "title", thresholds=[0], night=total))
    assert path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert matplotlib.image.imread(path).shape[:2] == size


@pytest.mark.needs("numpy", "matplotlib")
def test_plot_gives_each_mode_one_colour_and_keeps_its_marks_off_the_bars(monkeypatch, tmp_path):
    from velmorin_odds import plot
    figures = []
    monkeypatch.setattr(plot.plt, "close", figures.append)
    rows = [_solved("live", bu, 0.5 - bu / 10 - (mode == "Agressive") / 50, -bu, mode)
            for bu in (0.1, 0.2, 1) for mode in ranking.MODES]
    for row in rows:
        row["result"]["error_bound"] = 1e-12
    total = night.night(rows[0]["result"], 100, 3, 100)
    for order in (rows, rows[::-1]):         # the mode first in the rows changes with the ranking
        plot.draw(tmp_path / "odds.png", plot.View(order, order[0], 100, 20, 50, "title", thresholds=[0],
                                                   night=total))
    for figure in figures:
        win, profit, balance, total_panel = figure.axes
        for ax in (win, profit):
            colours = {line.get_label().split(",")[0]: line.get_color() for line in ax.get_lines()
                       if line.get_label().split(",")[0] in ranking.MODES}
            assert colours == plot.MODE_COLOURS
        # The marks are named in a legend under the panel, none written over the bars.
        figure.canvas.draw()
        for ax, names in ((balance, {"start", "goal", "loss limit"}), (total_panel, {"even", "5 %: "})):
            assert len(ax.texts) == 0
            labels = [t.get_text() for t in ax.get_legend().get_texts()]
            assert all(any(label.startswith(n) for label in labels) for n in names), labels
            assert ax.get_legend().get_window_extent().y1 < ax.get_window_extent().y0


# ---- whole runs against the solver ------------------------------------------------------------

# (cli arguments, solve arguments): short sessions, integer and fractional amounts, a colour
# maximum that bites; one on two threads against the solver's default.
ONE_SETTING = [
    (["--rules", "simulator", "--base-unit", "2", "--threads", "2"],
     dict(rules="simulator", base_unit=2.0, balance=100.0, goal=20.0, max_loss=50.0)),
    (["--base-unit", "0.3", "--balance", "30", "--goal", "4.5", "--max-loss", "12.3", "--mode", "Conservative"],
     dict(rules="live", base_unit=0.3, balance=30.0, goal=4.5, max_loss=12.3, mode="Conservative")),
    (["--base-unit", "1", "--swap-after", "2", "--table-max", "20"],
     dict(rules="live", base_unit=1.0, balance=100.0, goal=20.0, max_loss=50.0, swap_after=2, table_max=20.0)),
    (["--base-unit", "1", "--table-max", "10", "--balance", "100.004"],
     dict(rules="live", base_unit=1.0, balance=100.004, goal=20.0, max_loss=50.0, table_max=10.0)),
]


def solved(**kwargs):
    return velmorin_odds.solve(**kwargs)


def json_of(proc):
    assert proc.returncode == 0 and proc.stderr == "", proc.stderr
    assert proc.stdout.count("\n") == 1 and proc.stdout.endswith("\n")
    return json.loads(proc.stdout)


@pytest.mark.parametrize("args, kwargs", ONE_SETTING, ids=lambda v: " ".join(v) if isinstance(v, list) else "")
def test_one_setting_as_json_is_the_solvers(args, kwargs):
    doc = json_of(run_cli(*args, "--json"))
    exact = solved(**kwargs)
    names = {"simulator": ["yes", "no"], "live": ["Won", "Lost", "Tied", "Table Limit"]}[kwargs["rules"]]
    assert doc["rules"] == kwargs["rules"] and list(doc["outcomes"]) == names
    assert math.fsum(doc["outcomes"].values()) == pytest.approx(1, abs=1e-9)
    assert math.fsum(p for _, p in doc["distribution"]) == pytest.approx(1, abs=1e-9)
    for key in ("outcomes", "expected_spins", "expected_profit", "expected_profit_per_spin", "states",
                "expected_final_balance", "error_bound"):
        assert doc[key] == exact[key], key
    # One entry per cent; the solver's own doubles on request.
    assert doc["distribution"] == [list(pair) for pair in night.by_cent(exact["distribution"])]
    cents = [round(b * 100) for b, _ in doc["distribution"]]
    assert cents == sorted(set(cents)) and all(b == c / 100 for (b, _), c in zip(doc["distribution"], cents))
    assert "exact_distribution" not in doc
    exact_doc = json_of(run_cli(*args, "--json", "--exact-balances"))
    assert exact_doc["exact_distribution"] == [list(pair) for pair in exact["distribution"]]
    settings = doc["settings"]
    assert (settings["base_unit"], settings["balance"], settings["table_max"]) == (
        kwargs["base_unit"], kwargs["balance"], kwargs.get("table_max"))


def test_one_setting_as_text():
    args, kwargs = ONE_SETTING[2]
    proc = run_cli(*args)
    assert proc.returncode == 0 and proc.stderr == ""
    exact = solved(**kwargs)
    for name, p in exact["outcomes"].items():
        assert f"  {name + ':':<28}{100 * p:8.4f} %" in proc.stdout
    assert exact["outcomes"]["Table Limit"] > 0.001   # the colour maximum bites
    assert (f"This setting has no positive expected profit: {exact['expected_profit']:+.2f} per session "
            f"({exact['expected_profit_per_spin']:+.4f} per spin)") in proc.stdout
    assert "house keeps 2.7 %" in proc.stdout


COMPARISON = ["--candidates", "1,2,5,25", "--thresholds", "0,1", "--table-max", "20"]
# What a solved session's figures are; a setting that never plays has none of them.
FIGURES = {"outcomes", "expected_spins", "expected_final_balance", "expected_profit", "expected_profit_per_spin",
           "distribution", "exact_distribution", "states", "error_bound", "playing_states", "stretches",
           "largest_stretch", "sweeps", "colour_in_state", "sessions", "sessions_chance_ahead"}


@pytest.fixture(scope="module")
def comparison(tmp_path_factory):
    png = tmp_path_factory.mktemp("plot") / "odds.png"
    doc = json_of(run_cli(*COMPARISON, "--json", "--plot", png))
    return doc, png


@pytest.mark.needs("matplotlib")  # the comparison draws its plot
def test_comparison_ranks_each_candidate_and_mode_once_and_sets_apart_those_that_never_play(comparison):
    doc, _ = comparison
    rows = doc["ranking"]
    # Every threshold is the same chain on a fair wheel: one row per base unit and mode stands for both.
    assert sorted((r["base_unit"], r["mode"]) for r in rows) == sorted(
        (bu, m) for bu in (1, 2, 5, 25) for m in ranking.MODES)
    assert all(r["swap_thresholds"] == [0, 1] and r["any_swap"] for r in rows)
    playing = [r for r in rows if r["plays"]]
    assert rows[:len(playing)] == playing and [r["rank"] for r in playing] == list(range(1, len(playing) + 1))
    keys = [(-r["outcomes"]["Won"], -r["expected_profit"]) for r in playing]
    assert keys == sorted(keys, key=lambda k: (round(k[0], 12), k[1]))
    # First stakes of 70 and 75 (base unit 5) are past the loss limit of 50: no session plays.
    idle = rows[len(playing):]
    assert {r["base_unit"] for r in idle} == {5, 25}
    assert all(r["rank"] is None and r["frontier"] is None and "past the loss limit 50" in r["never_plays"]
               for r in idle)
    for r in rows:
        for t in r["swap_thresholds"]:
            exact = solved(rules="live", base_unit=r["base_unit"], balance=100.0, goal=20.0, max_loss=50.0,
                           mode=r["mode"], swap_after=t, table_max=20.0)
            if r["plays"]:
                assert r["outcomes"] == exact["outcomes"] and r["expected_profit"] == exact["expected_profit"]
            else:
                # Listed with no figures: the setting, and why it never plays.
                assert exact["expected_spins"] == 0 and not FIGURES & set(r), sorted(FIGURES & set(r))
        assert r["fit_test"] == ranking.fits(r["base_unit"], 100.0, 20.0, 50.0)
    best = doc["best"]
    assert {k: best[k] for k in ("base_unit", "mode", "swap_after")} == {
        k: rows[0][k] for k in ("base_unit", "mode", "swap_after")}
    assert math.fsum(p for _, p in best["distribution"]) == pytest.approx(1, abs=1e-9)
    assert doc["positive_expected_profit"] is False
    assert doc["best_expected_profit"] == max(r["expected_profit"] for r in playing) < 0
    assert doc["thresholds_matter"] is False and doc["not_solved"] == []


def _beats(a, b):
    wa, wb, pa, pb = a["outcomes"]["Won"], b["outcomes"]["Won"], a["expected_profit"], b["expected_profit"]
    return wa >= wb and pa >= pb and (wa > wb or pa > pb)


@pytest.mark.parametrize("rank_by", ["win", "profit"])
def test_the_frontier_and_the_cost_of_the_searchs_pick(rank_by):
    doc = json_of(run_cli("--candidates", "0.5,1,2,5", "--thresholds", "0,2", "--rank-by", rank_by, "--json"))
    playing = [r for r in doc["ranking"] if r["plays"]]
    key = (lambda r: (-r["outcomes"]["Won"], -r["expected_profit"])) if rank_by == "win" else \
        (lambda r: (-r["expected_profit"], -r["outcomes"]["Won"]))
    assert playing == sorted(playing, key=key) and doc["rank_by"] == rank_by
    for r in playing:
        assert r["frontier"] is not any(_beats(o, r) for o in playing if o is not r)
        if not r["frontier"]:
            beater = playing[r["beaten_by"]["rank"] - 1]
            assert beater["frontier"] and _beats(beater, r)
        else:
            assert r["beaten_by"] is None
    assert any(not r["frontier"] for r in playing) and sum(r["frontier"] for r in playing) >= 2
    pick = doc["published_pick"]
    [row] = [r for r in playing if r["base_unit"] == pick["base_unit"] and r["mode"] == "Agressive"]
    least = max((r for r in playing if r["frontier"]), key=lambda r: r["expected_profit"])
    assert pick["cost_per_session"] == least["expected_profit"] - row["expected_profit"] > 0
    assert pick["extra_win_chance"] == row["outcomes"]["Won"] - least["outcomes"]["Won"]
    assert (pick["least_loss_on_frontier"]["base_unit"], pick["row"]["base_unit"]) == (
        least["base_unit"], row["base_unit"])
    text = run_cli("--candidates", "0.5,1,2,5", "--thresholds", "0,2", "--rank-by", rank_by, "--wide").stdout
    [line] = [line for line in text.splitlines() if line.startswith("The published search picks")]
    assert f"the pick costs {pick['cost_per_session']:.2f} more per session on average" in line


@pytest.mark.needs("matplotlib")  # the comparison draws its plot
def test_comparison_pick_is_what_the_built_search_picks_on_exact_values(comparison, search):
    doc, _ = comparison
    view = doc["published_search"]
    candidates = [c["base_unit"] for c in view["candidates"]]
    yes = {bu: solved(rules="simulator", base_unit=bu, balance=100.0, goal=20.0, max_loss=50.0)["outcomes"]["yes"]
           for bu in candidates}
    assert [c["yes"] for c in view["candidates"]] == [yes[bu] for bu in candidates]
    (picked, percent), asked = search(candidates, 100.0, 20.0, 50.0, lambda bu: 100 * yes[bu])
    assert view["considers"] == asked == [1, 2, 5]
    assert (view["pick"], 100 * view["pick_yes"]) == (picked, percent)
    assert [c["can_start"] for c in view["candidates"]] == [True, True, False, False]


@pytest.mark.needs("matplotlib")
def test_comparison_plot_is_a_png_with_three_panels_two_a_row(comparison):
    import matplotlib.image
    doc, png = comparison
    assert doc["plot"] == str(png)
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert matplotlib.image.imread(png).shape[:2] == (960, 1280)


def test_comparison_as_text_states_the_best_and_the_loss():
    proc = run_cli(*COMPARISON, "--wide")
    assert proc.returncode == 0 and proc.stderr == ""
    doc = json_of(run_cli(*COMPARISON, "--json"))
    best = doc["best"]
    assert f"Exact best by win chance: base unit {best['base_unit']:g}, {best['mode']}" in proc.stdout
    playing = max((r for r in doc["ranking"] if r["plays"]), key=lambda r: r["expected_profit"])
    [line] = [line for line in proc.stdout.splitlines() if line.startswith("No setting has a positive")]
    assert f"expects {playing['expected_profit']:+.2f} per session" in line
    assert "The colour swap threshold changes no figure" in proc.stdout
    ranked = [line for line in proc.stdout.splitlines() if line.lstrip().startswith(tuple("123456789"))
              and ("Agressive" in line or "Conservative" in line)]
    assert len(ranked) == 4 and all(" any " in line for line in ranked)
    assert all(line.endswith(("frontier", "beaten by 1", "beaten by 2", "beaten by 3")) for line in ranked)
    idle = [line for line in proc.stdout.splitlines() if line.startswith("     -  ")]
    assert len(idle) == 4 and all("never plays: the first stake" in line for line in idle)


def test_table_takes_the_stand_in_hosts_candidates_and_colour_maximum():
    import Tavrinox
    doc = json_of(run_cli("--table", "High Roller", "--thresholds", "0", "--json"))
    assert doc["candidates"] == Tavrinox.get_base_units("any", "High Roller", "EUR")
    assert doc["table_max"] == Tavrinox.max_bets("any", "High Roller")[6] == doc["table"]["colour_max"]
    assert doc["table"]["profile"] == "high"
    assert {r["table_max"] for r in doc["ranking"]} == {doc["table_max"]}


def test_a_comparison_goes_on_past_a_setting_beyond_the_budget():
    doc = json_of(run_cli("--candidates", "0.5,2", "--thresholds", "0,3", "--max-states", "5000", "--json"))
    assert sorted((u["base_unit"], u["mode"], u["swap_after"], u["kind"]) for u in doc["not_solved"]) == sorted(
        (0.5, m, t, "budget") for m in ranking.MODES for t in (0, 3))
    assert {r["base_unit"] for r in doc["ranking"]} == {2}
    view = doc["published_search"]
    assert view["complete"] is False and view["candidates"][0]["yes"] is None and view["pick"] == 2


def test_a_comparison_goes_on_past_a_setting_the_solver_refuses(monkeypatch, capsys):
    # The solver refuses what the tool's own checks let through only in a corner (amounts its
    # integers cannot hold): stood in for by a solver that refuses one base unit.
    def solve(**kw):
        if kw["base_unit"] == 0.5:
            raise ValueError("the amounts are too large for the session to be followed exactly")
        return velmorin_odds.solve(**kw)
    monkeypatch.setattr(cli, "load_solver", lambda: solve)
    assert cli.main(["--candidates", "0.5,2", "--thresholds", "0", "--wide"]) == 0
    [line] = [line for line in capsys.readouterr().out.splitlines() if line.startswith("Not solved, ")]
    assert "too large" in line and line.endswith("base unit 0.5 (every mode and threshold).")
    assert cli.main(["--candidates", "0.5,2", "--thresholds", "0", "--json"]) == 0
    doc = json.loads(capsys.readouterr().out)
    assert {(u["base_unit"], u["kind"]) for u in doc["not_solved"]} == {(0.5, "refused")}
    assert {r["base_unit"] for r in doc["ranking"]} == {2}
    with pytest.raises(SystemExit) as caught:
        cli.main(["--candidates", "0.5", "--thresholds", "0"])
    assert caught.value.code == 2 and "no setting could be solved" in capsys.readouterr().err


@pytest.mark.needs("proc")
def test_a_picture_that_cannot_be_written_is_one_line_and_exit_1():
    proc = run_cli("--base-unit", "2", "--plot", "/proc/odds.png")
    assert proc.returncode == 1
    assert proc.stderr.splitlines() == [f"{PROG}: No such file or directory: /proc/odds.png"]


@pytest.mark.parametrize("args", [["--base-unit", "0.2", "--max-states", "1000"],
                                  ["--candidates", "0.2,0.5", "--max-states", "1000"]])
def test_past_the_budget_is_one_line_and_exit_1(args):
    proc = run_cli(*args)
    assert proc.returncode == 1 and proc.stdout == ""
    [line] = proc.stderr.splitlines()
    assert line.startswith(f"{PROG}: ") and "1000" in line and "budget" in line


@pytest.mark.parametrize("args", [["--base-unit", "2"],
                                  # live rules in another mode: the estimate is still the simulator's
                                  ["--base-unit", "0.25", "--balance", "20", "--goal", "5", "--max-loss", "10",
                                   "--mode", "Conservative"]])
def test_simulate_pools_the_built_estimate_and_checks_coverage(args):
    import Percentages
    doc = json_of(run_cli(*args, "--simulate", "20", "--seed", "4", "--json"))
    sim = doc["simulate"]
    money = {k: float(args[args.index(f"--{k.replace('_', '-')}") + 1]) if f"--{k.replace('_', '-')}" in args
             else d for k, d in (("balance", 100.0), ("goal", 20.0), ("max_loss", 50.0))}
    # The estimates are the built plug-in's on the stand-in wheel with that seed.
    Percentages.seed(4)
    first = Velmorin.Velmorin_Percentage(sim["base_unit"], money["balance"], money["goal"], money["max_loss"],
                                         "me", True)
    assert len(sim["estimates"]) == 20 and sim["estimates"][0] == first
    successes = round(sum(sim["estimates"]) * 100)
    assert sim["sessions"] == 200000 and sim["probability"] == pytest.approx(successes / 200000, abs=1e-12)
    assert sim["wilson_95"] == list(simulate.wilson(successes, 200000))
    exact = solved(rules="simulator", base_unit=sim["base_unit"], **money)["outcomes"]["yes"]
    assert sim["exact"] == exact
    assert sim["covered"] is (sim["wilson_95"][0] <= exact <= sim["wilson_95"][1])
    # The interval misses 1 time in 20 by chance; the pooled estimate must not stray further.
    assert abs(sim["probability"] - exact) < 4.5 * math.sqrt(exact * (1 - exact) / sim["sessions"])


@pytest.mark.parametrize("args, kwargs", [
    (["--base-unit", "2", "--sessions", "10", "--total-loss", "60"],
     dict(rules="live", base_unit=2.0, balance=100.0, goal=20.0, max_loss=50.0)),
    (["--candidates", "2,1", "--thresholds", "0", "--mode", "Conservative", "--rank-by", "profit",
      "--sessions", "10", "--total-loss", "60"],
     dict(rules="live", base_unit=2.0, balance=100.0, goal=20.0, max_loss=50.0, mode="Conservative")),
], ids=["one setting", "comparison"])
@pytest.mark.needs("numpy", "matplotlib")
def test_sessions_give_the_night_in_the_json_the_text_and_the_picture(tmp_path, args, kwargs):
    import matplotlib.image
    png = tmp_path / "night.png"
    doc = json_of(run_cli(*args, "--json", "--plot", png))
    expected = night.night(solved(**kwargs), 100.0, 10, 60.0)
    assert doc["sessions"] == json.loads(json.dumps(expected))
    assert matplotlib.image.imread(png).shape[1] > 1000   # the night has a panel of its own
    text = run_cli(*args).stdout
    q = expected["percentiles"]
    assert (f"A night of 10 sessions of base unit 2, Conservative" if "--mode" in args else
            "A night of 10 sessions of base unit 2, Agressive") in text
    assert f"{100 * expected['chance_ahead']:10.3f} %" in text
    assert f"{q[5]:+10.2f} / {q[50]:+.2f} / {q[95]:+.2f}" in text
    assert f"loses more than 60:" in text and f"{100 * expected['chance_losing_more']:10.3f} %" in text


def test_simulate_as_text():
    proc = run_cli("--base-unit", "2", "--simulate", "3", "--seed", "9", "--wide")
    assert proc.returncode == 0 and proc.stderr == ""
    assert re.search(r"Velmorin_Percentage at base unit 2: 3 x 10000 sessions on the stand-in wheel \(seed 9\): "
                     r"\d+\.\d{4} %, 95% Wilson interval \d+\.\d{4} to \d+\.\d{4} %; exact \(simulator rules\) "
                     r"\d+\.\d{4} %: (covered|NOT covered)$", proc.stdout, re.M)


@pytest.mark.needs("posix_signals")
def test_ctrl_c_stops_a_long_solve_with_exit_130():
    # Base unit 0.1 at 100/20/150 on one thread runs for seconds. The progress line, drawn
    # once the solve has run for a second, says the solve is under way.
    child = subprocess.Popen([sys.executable, "-m", "velmorin_odds", "--rules", "simulator", "--base-unit", "0.1",
                              "--max-loss", "150", "--max-states", "200000000",
                              "--threads", "1", "--progress", "always"], env=subprocess_env(),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             # A shell without job control starts background commands with SIGINT
                             # ignored, and a child keeps that: Python then installs no handler.
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    seen = b""
    while b" states, " not in seen:
        char = child.stderr.read(1)
        assert char, seen
        seen += char
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=120)
    assert child.returncode == 130 and out == b""
    assert seen.startswith(b"\rsimulator rules, base unit 0.1, Agressive: ")
    # The progress line is wiped before the message.
    assert err.rsplit(b"\r", 1)[1] == f"{PROG}: interrupted\n".encode()


def test_simulate_says_so_when_the_exact_value_is_past_the_budget():
    # The colour maximum keeps the live sessions under 1000 states; the simulator's have no limit.
    args = ["--candidates", "1", "--mode", "Conservative", "--table-max", "10", "--max-states", "1000",
            "--thresholds", "0", "--simulate", "1", "--seed", "1"]
    sim = json_of(run_cli(*args, "--json"))["simulate"]
    assert sim["exact"] is None and sim["covered"] is None and sim["sessions"] == 10000
    assert run_cli(*args).stdout.splitlines()[-2].endswith("; exact (simulator rules) not solved")


def test_an_unproven_accuracy_is_one_line_and_exit_1(monkeypatch, capsys):
    # The solver raises ArithmeticError when it cannot prove its figures to
    # the promised accuracy; the tool reports that as one line, no traceback.
    def unproven(**kw):
        raise ArithmeticError("the solve could prove its probabilities only to within 2.5e-09, not 1e-09")
    monkeypatch.setattr(cli, "load_solver", lambda: unproven)
    assert cli.main(["--base-unit", "0.5", "--balance", "100", "--goal", "20", "--max-loss", "50"]) == 1
    out, err = capsys.readouterr()
    assert out == "" and re.fullmatch(rf"{re.escape(PROG)}: the solve could prove its probabilities only "
                                      r"to within \S+, not 1e-09\n", err), err


@pytest.mark.needs("make")
def test_make_odds_json_is_alone_on_stdout():
    # `make odds` builds first: its build lines must not come before the JSON.
    proc = subprocess.run(["make", "-s", "odds", "ARGS=--base-unit 1 --balance 40 --goal 6 --max-loss 20 --json"],
                          cwd=ROOT, capture_output=True, text=True, timeout=300, env=plain_make_env())
    assert proc.returncode == 0, proc.stderr
    assert json.loads(proc.stdout)["settings"]["base_unit"] == 1.0


# ---- the money alone, the tables, the version -------------------------------------------------

def test_the_money_alone_ranks_the_hosts_standard_table():
    import Tavrinox
    doc = json_of(run_cli("--balance", "100", "--goal", "20", "--max-loss", "50", "--thresholds", "0", "--json"))
    assert doc["candidates"] == Tavrinox.get_base_units("any", "standard", "EUR")
    assert doc["table"] == {"name": "standard", "profile": Tavrinox.DEFAULT_PROFILE,
                            "colour_max": Tavrinox.max_bets("any", "standard")[6]}
    assert doc["table_max"] == doc["table"]["colour_max"]
    assert {r["base_unit"] for r in doc["ranking"]} == set(doc["candidates"])
    assert doc == json_of(run_cli("--table", "standard", "--thresholds", "0", "--json"))
    text = run_cli("--thresholds", "0").stdout
    assert "the host's standard table's base units (--candidates or --table for others)" in " ".join(text.split())


@pytest.mark.parametrize("name", ["Micro Roulette", "HIGH limit", "Standard Roulette", "Lightning", ""])
def test_the_packaged_table_profiles_are_the_stand_in_hosts(name):
    # The build writes them from the stand-in host's own profiles: a name selects the same
    # profile, its base units in the host's order and its colour maximum.
    import Tavrinox
    from velmorin_odds import tables
    table = tables.table(name)
    assert Tavrinox.PROFILES[table.profile] is Tavrinox.profile_for(name)
    assert list(table.base_units) == Tavrinox.get_base_units("casino", name, "EUR")
    assert table.colour_max == Tavrinox.max_bets("casino", name)[6]
    assert set(tables._data()["profiles"]) == set(Tavrinox.PROFILES)


def _built_version():
    import pathlib
    return (pathlib.Path(velmorin_odds.__file__).parent / "version.txt").read_text().strip()


def test_version_prints_the_builds():
    proc = run_cli("--version")
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, f"{PROG} {_built_version()}\n", "")
    assert _built_version().startswith(project_version())


@pytest.mark.skipif(shutil.which("git") is None, reason="the checkout's commit needs git (not in the Windows runtime)")
def test_version_is_named_as_the_demo_names_it():
    # The project's version, and "+dev.g<commit>" from a checkout past its tag.
    git = lambda *a: subprocess.run(["git", "-C", str(ROOT), *a], capture_output=True, text=True)
    head = git("rev-parse", "--short", "HEAD")
    tagged = git("describe", "--tags", "--exact-match", "--match", f"v{project_version()}").returncode == 0
    expected = project_version() if head.returncode or tagged else f"{project_version()}+dev.g{head.stdout.strip()}"
    assert _built_version() == expected


@pytest.mark.parametrize("args, default", [(["--base-unit", "1"], True), (["--base-unit", "1", "--mode", "Agressive"],
                                                                          False)])
def test_one_setting_says_which_mode_it_played(args, default):
    out = " ".join(run_cli(*args).stdout.split())
    assert ("base unit 1, Agressive (the default mode; --mode sets it), never swaps" in out) is default
    assert ("base unit 1, Agressive, never swaps" in out) is not default


# ---- fitting a terminal -------------------------------------------------------------------

NIGHT_TABLE = ["--balance", "100", "--goal", "20", "--max-loss", "50", "--sessions", "10"]


def _prose(text):
    """The lines that are not rows of the comparison's table, their wrapping undone."""
    return " ".join(line for line in text.splitlines()
                    if not re.match(r"  ([ \d-]{3}[\d-]|rank)  ", line)).split()


@pytest.mark.needs("numpy")  # the night of --sessions
@pytest.mark.parametrize("columns", [None, "72", "140"])
def test_the_text_fits_the_terminal_and_wide_has_every_column(columns):
    env = subprocess_env()
    env.pop("COLUMNS", None)
    if columns:
        env["COLUMNS"] = columns
    run = lambda *a: subprocess.run([sys.executable, "-m", "velmorin_odds", *NIGHT_TABLE, *a], env=env,
                                    capture_output=True, text=True, timeout=300)
    narrow, wide = run().stdout, run("--wide").stdout
    width = int(columns or 100)
    assert max(map(len, narrow.splitlines())) <= max(width, 100)   # the table's rows fit 100 columns
    assert max(map(len, [line for line in narrow.splitlines()
                         if not re.match(r"  ([ \d-]{3}[\d-]|rank)  ", line)])) <= width
    assert max(map(len, wide.splitlines())) > 150
    # The same prose, wrapped.
    assert "  (--wide for every column)" in narrow.splitlines()
    assert _prose(narrow.replace("(--wide for every column)", "")) == _prose(wide)
    head = next(line for line in wide.splitlines() if line.lstrip().startswith("rank"))
    for column in ("Won %", "Lost %", "Tied %", "Table Limit %", "spins", "profit/session", "profit/spin",
                   "fit test", "ahead after 10 %", "trade-off"):
        assert column in head
    head = next(line for line in narrow.splitlines() if line.lstrip().startswith("rank"))
    assert [c for c in ("Won %", "Lost %", "spins", "profit/session", "profit/spin", "ahead after 10 %")
            if c in head] == ["Won %", "profit/session", "ahead after 10 %"]


# ---- rows that never play, candidates given twice -----------------------------------------------

@pytest.mark.parametrize("args", [["--base-unit", "5", "--sessions", "3", "--exact-balances"],
                                  ["--candidates", "5,25", "--thresholds", "0", "--sessions", "3",
                                   "--exact-balances"],
                                  ["--candidates", "2,5", "--thresholds", "0", "--sessions", "3",
                                   "--exact-balances"]],
                         ids=["one setting", "nothing plays", "one plays"])
@pytest.mark.needs("numpy")  # the night of --sessions
def test_a_setting_that_never_plays_carries_no_figures_in_the_json(args):
    doc = json_of(run_cli(*args, "--json"))
    rows = [doc] if "--base-unit" in args else doc["ranking"] + [doc["best"]]
    idle = [r for r in rows if not r["plays"]]
    assert idle and all(r["never_plays"].startswith("the first stake") for r in idle)
    assert all(not FIGURES & set(r) for r in idle), [sorted(FIGURES & set(r)) for r in idle]
    assert all(r["rules"] == "live" for r in idle)
    playing = [r for r in rows if r["plays"]]
    assert all({"outcomes", "expected_spins", "expected_final_balance", "expected_profit", "states",
                "error_bound"} <= set(r) for r in playing)
    if "--base-unit" not in args:
        assert doc["positive_expected_profit"] is False
        assert (doc["sessions"] is None) is (not playing)
    else:
        assert doc["positive_expected_profit"] is False and "sessions" not in doc


def test_a_candidate_given_twice_is_one_row_standing_for_every_threshold():
    doc = json_of(run_cli("--candidates", "1,1.0,2", "--json"))
    assert doc["candidates"] == [1, 2]
    assert sorted((r["base_unit"], r["mode"]) for r in doc["ranking"]) == sorted(
        (bu, m) for bu in (1, 2) for m in ranking.MODES)
    assert all(r["swap_thresholds"] == [0, 2, 4] and r["any_swap"] for r in doc["ranking"])
    rows = [line for line in run_cli("--candidates", "1,1").stdout.splitlines() if re.match(r"  [ \d]{3}\d  ", line)]
    assert len(rows) == 2 and all(line.split()[3] == "any" for line in rows), rows


# ---- amounts past exact, and just below -------------------------------------------------------

@pytest.mark.parametrize("args, named, says", [
    (["--base-unit", "0.2", "--balance", "1e16", "--mode", "Conservative", "--swap-after", "2", "--table-max",
      "2500"], "--balance", "past 35,184,372,088,832 (amounts with cents)"),
    (["--base-unit", "0.2", "--balance", "1e15"], "--balance", "(amounts with cents)"),
    (["--balance", "1e15"], "--balance", "(amounts with cents)"),            # the table's base units: cents
    (["--base-unit", "1", "--balance", "1e16"], "--balance", "past 9,007,199,254,740,992 (whole amounts)"),
    (["--base-unit", "1", "--max-loss", "1e300"], "--max-loss", "(whole amounts)"),
    (["--base-unit", "1", "--goal", "9e15"], "--goal", "(whole amounts)"),
    (["--base-unit", "0.0001"], "--base-unit", "no spin can move a balance of 100"),
    (["--rules", "simulator", "--base-unit", "0.0001"], "--base-unit", "no spin can move a balance of 100"),
    (["--candidates", "2,0.0001"], "--candidates", "at base unit 0.0001 (Conservative)"),
], ids=lambda v: " ".join(v) if isinstance(v, list) else None)
def test_amounts_whose_figures_could_not_be_exact_are_refused_before_anything_is_made(tmp_path, args, named, says):
    proc = run_cli(*args, "--plot", "odds.png", cwd=tmp_path)
    assert (proc.returncode, proc.stdout) == (2, ""), proc.stderr
    [line] = proc.stderr.splitlines()
    assert line.startswith(f"{PROG}: error: argument {named}: ") and says in line, line
    assert not list(tmp_path.iterdir())


# The largest amount a session of bankroll B, goal 20 and loss limit 50 can hold is below
# B + 4 x (20 + 50): just under each limit is answered, at it refused.
@pytest.mark.parametrize("balance, base_unit, refused", [
    (f"{2 ** 45 - 280}.99", "0.2", True),
    (f"{2 ** 45 - 281}.99", "0.2", False),
    (f"{2 ** 45 - 281}", "0.2", False),
    (f"{2 ** 53 - 280}", "1", True),
    (f"{2 ** 53 - 281}", "1", False),
    (f"{2 ** 53 - 281}", "0.5", True),       # one amount with cents: the cents' limit
])
def test_the_limits_of_exact_amounts(balance, base_unit, refused):
    from velmorin_odds import limits
    args = cli.build_parser().parse_args(["--base-unit", base_unit, "--balance", balance])
    if refused:
        with pytest.raises(limits.Refused, match="^argument --balance: "):
            limits.check_amounts(args, [args.base_unit])
    else:
        limits.check_amounts(args, [args.base_unit])
    # The amount as written decides, not its float (which holds no hundredth there).
    from decimal import Decimal
    from fractions import Fraction
    assert args.balance.exact == Fraction(Decimal(balance))
    assert (Fraction(float(balance)) == args.balance.exact) is ("." not in balance)


@pytest.mark.needs("numpy")  # the night of --sessions
def test_whole_amounts_at_a_bankroll_of_1e15_are_the_same_session_as_at_100():
    small = json_of(run_cli("--base-unit", "1", "--sessions", "10", "--json"))
    large = json_of(run_cli("--base-unit", "1", "--balance", "1e15", "--sessions", "10", "--json"))
    assert [[b - 1e15, p] for b, p in large["distribution"]] == [[b - 100, p] for b, p in small["distribution"]]
    assert large["sessions"]["chance_even"] == small["sessions"]["chance_even"] > 0.004
    for key in ("chance_ahead", "chance_behind", "percentiles", "distribution"):
        assert large["sessions"][key] == small["sessions"][key], key
    assert large["expected_profit"] == small["expected_profit"]
    text = run_cli("--base-unit", "1", "--balance", "1e15").stdout
    # The final balance to the cent: a float of 1e15 has no cents (its spacing is 0.125).
    from decimal import Decimal
    expected = (Decimal(10) ** 15 + Decimal(small["expected_profit"])).quantize(Decimal("0.01"))
    assert f"expected final balance:     {expected}" in text and "bankroll 1000000000000000," in text


@pytest.mark.parametrize("balance", ["1e12", "123456789012.34", "3.5e13"])
def test_the_expected_final_balance_agrees_with_the_expected_profit_at_large_bankrolls(balance):
    from decimal import Decimal
    doc = json_of(run_cli("--base-unit", "0.5", "--balance", balance, "--json"))
    start = round(float(balance), 2)
    assert abs(doc["expected_final_balance"] - start - doc["expected_profit"]) <= math.ulp(start)
    assert doc["positive_expected_profit"] is (doc["expected_profit"] > 0) is False
    text = run_cli("--base-unit", "0.5", "--balance", balance).stdout
    expected = (Decimal(start) + Decimal(doc["expected_profit"])).quantize(Decimal("0.01"))
    assert re.search(rf"^  expected final balance: +{expected}$", text, re.M), text
    assert "no positive expected profit" in text and "has a positive expected profit" not in text


def test_a_gain_is_said_to_come_from_the_books_rounding():
    # At base unit 0.001 the plug-in's books, rounding stakes and returns to the cent each on its
    # own, gain on average; the money laid on a fair wheel cannot.
    args = ["--base-unit", "0.001", "--balance", "1", "--goal", "0.2", "--max-loss", "0.5"]
    doc = json_of(run_cli(*args, "--json"))
    assert doc["expected_profit"] > 0.05
    assert doc["positive_expected_profit"] is doc["gain_from_rounding"] is True
    text = " ".join(run_cli(*args).stdout.split())
    assert f"This setting's books gain {doc['expected_profit']:+.2f} per session" in text
    assert "from rounding alone" in text and "has a positive expected profit" not in text
