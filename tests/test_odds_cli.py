"""The player's command line `python -m velmorin_odds`: its input checks, its
view of the plug-in's base unit search (checked against the built search),
the Wilson interval, the progress line, the picture, and whole runs in a child
interpreter on settings short enough to solve at once."""
import io
import json
import math
import subprocess
import sys

import pytest

import Velmorin
from conftest import subprocess_env
from sim_support import Wheel, install
# The package as the build lays it out, beside the plug-in's module.
from velmorin_odds import cli, progress, ranking, simulate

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
    ([], "--base-unit"),
    (["--base-unit", "0.2", "--rules", "simulator", "--mode", "Conservative"], "--mode Conservative"),
    (["--base-unit", "0.2", "--rules", "simulator", "--swap-after", "2"], "--swap-after 2"),
    (["--table", "micro", "--rules", "simulator", "--table-max", "500"], "--table-max 500"),
    (["--base-unit", "0.2", "--seed", "3"], "--seed"),
    (["--base-unit", "0.2", "--max-states", "0"], "--max-states"),
    (["--base-unit", "0.2", "--unknown"], "--unknown"),
], ids=lambda v: " ".join(v) if isinstance(v, list) else None)
def test_bad_input_is_one_line_and_exit_2(tmp_path, args, named):
    proc = run_cli(*args, cwd=tmp_path)
    assert proc.returncode == 2, proc.stdout + proc.stderr
    assert proc.stdout == ""
    lines = proc.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith(f"{PROG}: error: ") and named in lines[0], proc.stderr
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
    return row


@pytest.mark.parametrize("rows, size", [
    ([_solved("live", bu, 0.5 - bu / 10, -bu, mode) for bu in (0.1, 0.2, 1, 5) for mode in ranking.MODES],
     (480, 1600)),
    ([_solved("simulator", 0.2, 0.55, -4.8), _solved("simulator", 5, 0.0, 0.0, spins=0.0)], (480, 1600)),
    ([_solved("live", 0.2, 0.55, -4.8)], (480, 700)),
], ids=["grid", "simulator", "one setting"])
def test_plot_writes_a_png_with_a_panel_per_view(tmp_path, rows, size):
    import matplotlib.image
    from velmorin_odds import plot
    path = tmp_path / "odds.png"
    plot.draw(path, rows, rows[0], 100, 20, 50, "title")
    assert path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert matplotlib.image.imread(path).shape[:2] == size
