"""The simulated host: wheel, table state machine, chip split, bookkeeping and stored files."""
import collections
import email
import email.policy
import email.utils
import pathlib
import random
import sqlite3

import pytest
from hypothesis import given, settings, strategies as st

import Live_Graph
import Percentages
import Tavrinox
import hostsim_config
import oracle
import pyautogui
from support.child import run_python, subprocess_env

CASINO, TABLE = "Casino One", "Standard Roulette"


@pytest.fixture
def host(tmp_path, monkeypatch):
    out = tmp_path / "out"
    monkeypatch.setenv("HOSTSIM_OUTPUT_DIR", str(out))
    for name in ("HOSTSIM_SEED", "HOSTSIM_TIME_SCALE", "HOSTSIM_LIGHT_COUNT", "HOSTSIM_WAIT_LIMIT"):
        monkeypatch.delenv(name, raising=False)
    Tavrinox.reset(seed=1234)
    yield out
    Tavrinox.reset()


# ---- wheel ---------------------------------------------------------------------

def test_wheel_is_uniform_on_the_single_zero_wheel():
    Percentages.seed(2024)
    n = 74000
    counts = collections.Counter(Percentages.spin_wheel() for _ in range(n))
    assert set(counts) == set(range(37))
    assert all(type(k) is int for k in counts)
    expected = n / 37
    chi2 = sum((c - expected) ** 2 / expected for c in counts.values())
    assert chi2 < 68.0  # 36 degrees of freedom, p = 0.001


def test_wheel_reseeds_to_the_same_sequence_as_randrange():
    Percentages.seed(7)
    first = [Percentages.spin_wheel() for _ in range(500)]
    Percentages.seed(7)
    assert [Percentages.spin_wheel() for _ in range(500)] == first
    reference = random.Random(7)
    assert first == [reference.randrange(37) for _ in range(500)]
    Percentages.seed(8)
    assert [Percentages.spin_wheel() for _ in range(500)] != first


def test_wheel_seed_from_environment_at_import():
    code = "import Percentages; print([Percentages.spin_wheel() for _ in range(20)])"
    env = subprocess_env()
    env["HOSTSIM_SEED"] = "99"
    runs = [run_python(code, env=env) for _ in range(2)]
    assert all(run.returncode == 0 for run in runs), [run.stderr for run in runs]
    runs = [run.stdout for run in runs]
    reference = random.Random(99)
    assert runs[0] == runs[1] == f"{[reference.randrange(37) for _ in range(20)]}\n"


# ---- table state machine -------------------------------------------------------------

def test_table_cycle_opens_closes_draws_and_reopens(host):
    state = Tavrinox.table_state(CASINO, TABLE)
    settings_ = Tavrinox.current_settings()
    shown = Tavrinox.result_check(CASINO, TABLE, 1)  # the number left from before we sat down
    assert state.numbers == [shown] and state.spins == []
    with pytest.raises(LookupError):
        Tavrinox.result_check(CASINO, TABLE, 2)

    assert Tavrinox.can_I_bet(CASINO, TABLE) is True
    assert (state.phase, state.round, state.clock) == ("open", 1, settings_.spin_seconds)
    assert Tavrinox.can_I_bet(CASINO, TABLE) is True  # still the same window
    assert state.round == 1

    assert Tavrinox.bet_time_closed(CASINO, TABLE) is True
    assert state.phase == "closed"
    assert state.clock == settings_.spin_seconds + settings_.bet_seconds
    first = state.spins[-1].number
    assert Tavrinox.result_check(CASINO, TABLE, 1) == first
    assert Tavrinox.bet_time_closed(CASINO, TABLE) is True  # already closed: no second draw
    assert len(state.spins) == 1

    assert Tavrinox.can_I_bet(CASINO, TABLE) is True
    assert (state.phase, state.round) == ("open", 2)
    assert Tavrinox.result_check(CASINO, TABLE, 1) == first  # the number of the spin just played
    Tavrinox.bet_time_closed(CASINO, TABLE)
    assert Tavrinox.result_check(CASINO, TABLE, 2) == first
    assert Tavrinox.result_check(CASINO, TABLE, 3) == shown
    assert [r.round for r in state.spins] == [1, 2]
    assert [c.name for c in Tavrinox.CALLS][:4] == ["result_check", "result_check", "can_I_bet", "can_I_bet"]


def test_table_numbers_are_reproducible_per_seed_and_differ_per_table(host):
    def numbers(seed, table):
        Tavrinox.reset(seed=seed)
        for _ in range(40):
            Tavrinox.can_I_bet(CASINO, table)
            Tavrinox.bet_time_closed(CASINO, table)
        return Tavrinox.table_state(CASINO, table).numbers

    assert numbers(5, TABLE) == numbers(5, TABLE)
    assert numbers(5, TABLE) != numbers(6, TABLE)
    assert numbers(5, TABLE) != numbers(5, "Micro Roulette")


def test_waits_longer_than_the_limit_answer_false(host):
    Tavrinox.reset(seed=1, wait_limit=30)
    state = Tavrinox.table_state(CASINO, TABLE)
    state.pause(50)  # opening now 60 s away
    assert Tavrinox.can_I_bet(CASINO, TABLE) is False
    assert state.phase == "closed" and state.clock == 30
    assert Tavrinox.can_I_bet(CASINO, TABLE) is True
    state.pause(40)  # close now 55 s away
    assert Tavrinox.bet_time_closed(CASINO, TABLE) is False
    assert state.spins == []
    assert Tavrinox.bet_time_closed(CASINO, TABLE) is True


@pytest.mark.parametrize("scale, sleeps", [(0, []), (0.001, [0.01, 0.015])])
def test_table_time_is_slept_only_when_scaled(host, monkeypatch, scale, sleeps):
    slept = []
    monkeypatch.setattr(Tavrinox.time, "sleep", slept.append)
    Tavrinox.reset(seed=1, time_scale=scale)
    Tavrinox.can_I_bet(CASINO, TABLE)
    Tavrinox.bet_time_closed(CASINO, TABLE)
    assert slept == pytest.approx(sleeps)


def test_is_light_answers_true_the_configured_number_of_times(host, monkeypatch):
    assert Tavrinox.is_light(CASINO, TABLE) is False
    monkeypatch.setenv("HOSTSIM_LIGHT_COUNT", "2")
    Tavrinox.reset(seed=1)
    assert [Tavrinox.is_light(CASINO, TABLE) for _ in range(4)] == [True, True, False, False]
    Tavrinox.mute(CASINO, TABLE)
    Tavrinox.speak_message()
    assert Tavrinox.table_state(CASINO, TABLE).muted
    assert Tavrinox.calls("mute") == [(CASINO, TABLE)] and Tavrinox.calls("speak_message") == [()]


def test_tables_differ_in_limits_and_base_units(host):
    micro, high = Tavrinox.max_bets(CASINO, "Micro"), Tavrinox.max_bets(CASINO, "High Limit")
    assert micro[6] < high[6] and len(micro) >= 7
    assert Tavrinox.get_base_units(CASINO, "Micro", "EUR") != Tavrinox.get_base_units(CASINO, "High", "EUR")
    for table in ("Micro", "High", TABLE):
        chips = Tavrinox.table_state(CASINO, table).chips
        smallest = chips[-1][0]
        for unit in Tavrinox.get_base_units(CASINO, table, "EUR"):
            assert Tavrinox.chip_cents(unit) % smallest == 0  # every proposed unit can be laid


# ---- chip split --------------------------------------------------------------------------

@pytest.mark.parametrize("table, stake, expected", [
    (TABLE, 15, {10: 1, 5: 1}),
    (TABLE, 8.0, {5: 1, 2: 1, 1: 1}),
    (TABLE, 0.3, {0.1: 3}),
    (TABLE, 0.7000000000000001, {0.5: 1, 0.1: 2}),
    (TABLE, 2.675, {2: 1, 0.5: 1, 0.1: 1}),        # the fraction of a cent is dropped, 0.07 stays unlaid
    (TABLE, 0.05, {}),
    (TABLE, 0, {}),
    (TABLE, 237.4, {100: 2, 25: 1, 10: 1, 2: 1, 0.1: 4}),
    ("Micro", 1.2, {1: 1, 0.2: 1}),
    ("High", 3, {1: 3}),
    ("High", 7.5, {5: 1, 1: 2}),
])
def test_find_best_combination(host, table, stake, expected):
    combo = Tavrinox.find_best_combination(CASINO, table, "EUR", stake, 1)
    assert combo == expected
    assert list(combo) == sorted(combo, reverse=True)
    assert all(type(k) is type(e) for k, e in zip(combo, expected))


def test_negative_stake_is_refused(host):
    with pytest.raises(ValueError):
        Tavrinox.find_best_combination(CASINO, TABLE, "EUR", -1.5, 1)


def _exactly_expressible(total, chips):
    reachable = {0}
    for chip in chips:
        for amount in range(chip, total + 1):
            if amount - chip in reachable:
                reachable.add(amount)
    return total in reachable


@settings(max_examples=300, deadline=None)
@given(chips=st.lists(st.integers(1, 60), min_size=1, max_size=5, unique=True), stake=st.integers(0, 400))
def test_split_property(chips, stake):
    chips = sorted(chips, reverse=True)
    counts = Tavrinox.split_cents(stake, chips)
    assert len(counts) == len(chips) and all(type(c) is int and c >= 0 for c in counts)
    laid = sum(c * k for c, k in zip(chips, counts))
    assert laid <= stake
    assert (laid == stake) == _exactly_expressible(stake, chips)
    greedy, rest = [], stake
    for chip in chips:
        greedy.append(rest // chip)
        rest %= chip
    if rest == 0:
        assert counts == greedy  # largest chips first whenever that works


# ---- laid chips, booked stakes and payouts ---------------------------------------------------

def _lay(casino, table, stake, field_clicks):
    combo = Tavrinox.find_best_combination(casino, table, "EUR", stake, 1)
    for chip, count in combo.items():
        Tavrinox.click_at_base_unit(casino, table, "EUR", chip, 100.0, 100.0, 1)
        for _ in range(count):
            for click in field_clicks:
                click()


def _play_like_the_plugin(spins, base_unit, mode="Agressive"):
    """The plug-in's own cycle, stakes from the oracle; returns (booked, step, color) per spin."""
    played, step, color, partial = [], 1, "Red", 0
    c, t = CASINO, TABLE
    for spin in range(spins):
        assert Tavrinox.can_I_bet(c, t)
        colour_click = Tavrinox.click_on_red if color == "Red" else Tavrinox.click_on_black
        column = 3 if color == "Red" else 2
        stakes = {
            color.lower(): round(oracle.bet_amount_on_color(step, mode) * base_unit, 2),
            "dozen:2": round(oracle.bet_amount_on_dozen(step) * base_unit, 2),
            f"column:{column}": round(oracle.bet_amount_on_column(step) * base_unit, 2),
            "six:3": round(oracle.bet_amount_on_double_street(step) * base_unit, 2),
        }
        stakes["six:9"] = stakes["six:3"]
        _lay(c, t, stakes[color.lower()], [lambda: colour_click(c, t)])
        _lay(c, t, stakes["dozen:2"], [lambda: Tavrinox.click_on_twelve(c, t, 2)])
        _lay(c, t, stakes[f"column:{column}"], [lambda: Tavrinox.click_on_column(c, t, column)])
        combo = Tavrinox.find_best_combination(c, t, "EUR", stakes["six:3"], 1)
        for chip, count in combo.items():
            Tavrinox.click_at_base_unit(c, t, "EUR", chip, 100.0, 100.0, 1)
            for six in (3, 9):
                for _ in range(count):
                    Tavrinox.click_on_six(c, t, six)
        assert Tavrinox.bet_time_closed(c, t) and Tavrinox.can_I_bet(c, t)
        number = Tavrinox.result_check(c, t, 1)
        played.append((stakes, step, color, number))
        step, partial = oracle.calculate_step(partial, number, step, color, mode)
        step = min(step, 6)
        if spin % 7 == 6:
            color = "Black" if color == "Red" else "Red"
    return played


@pytest.mark.parametrize("base_unit", [1, 0.1, 0.5, 2])
def test_laid_chips_equal_booked_stakes_and_table_pays_the_model(host, base_unit):
    played = _play_like_the_plugin(40, base_unit)
    state = Tavrinox.table_state(CASINO, TABLE)
    assert len(state.spins) == 40 and state.rejected == []
    assert state.laid_per_spin() == [stakes for stakes, *_ in played]
    for record, (stakes, step, color, number) in zip(state.spins, played):
        assert record.number == number
        assert record.stake == pytest.approx(round(oracle.bet_amount_per_step(step, "Agressive") * base_unit, 2))
        assert record.payout == pytest.approx(oracle.profit_brut_on_step(number, step, color, "Agressive") * base_unit)
        assert len(record.requested) == 4
    paid = [record.payout for record in state.spins]
    assert min(paid) == 0 and max(paid) > 0  # the run saw losing and winning spins


def test_table_refuses_clicks_it_cannot_take(host):
    c, t = CASINO, "Micro"
    Tavrinox.click_on_red(c, t)                        # table still closed
    Tavrinox.can_I_bet(c, t)
    Tavrinox.click_on_red(c, t)                        # no chip selected yet
    with pytest.raises(ValueError):
        Tavrinox.click_at_base_unit(c, t, "EUR", 0.3, 100, 100, 1)
    with pytest.raises(ValueError):
        Tavrinox.click_on_six(c, t, 12)
    Tavrinox.click_at_base_unit(c, t, "EUR", 25, 100, 100, 1)
    for _ in range(21):                                # colour maximum 500 at this table
        Tavrinox.click_on_red(c, t)
    state = Tavrinox.table_state(c, t)
    assert state.laid_now() == {"red": 500.0}
    assert [reason for _, _, reason in state.rejected] == ["betting closed", "no chip selected", "above table limit"]
    Tavrinox.bet_time_closed(c, t)
    assert state.spins[0].rejected == [("red", "no chip selected"), ("red", "above table limit")]
    Tavrinox.can_I_bet(c, t)
    assert state.laid_now() == {}                      # a new round starts with an empty layout


# ---- services ----------------------------------------------------------------------------

@pytest.mark.parametrize("seconds, text", [(0, "0:00:00"), (59, "0:00:59"), (60, "0:01:00"),
                                           (3661, "1:01:01"), (86400, "24:00:00")])
def test_format_time(seconds, text):
    assert Tavrinox.format_time(seconds) == text


def test_store_balance_lists_and_session_row(host):
    assert not host.exists()  # created on the first store only
    Tavrinox.save_balance([0, 1, 2, 4])
    Tavrinox.save_balance([100.0, 84.0, 100.5, 116.5])
    casino = "O'Brien\"; DROP TABLE sessions; --"
    row = ["05/03/2025", casino, "Velmorin", 0.5, 100.0, 10, 116.5, "Won", "0:00:03"]
    Tavrinox.save_data(row)
    with pytest.raises(ValueError):
        Tavrinox.save_data(row[:8])

    assert Tavrinox.read_balance_lists() == [[0, 1, 2, 4], [100.0, 84.0, 100.5, 116.5]]
    with sqlite3.connect(host / "hostsim.sqlite3") as conn:
        stored = conn.execute(
            "SELECT date, casino, strategy, base_unit, initial_balance, goal, balance, result, total_time,"
            " typeof(base_unit), typeof(goal), typeof(casino) FROM sessions").fetchall()
    assert stored == [("05/03/2025", casino, "Velmorin", 0.5, 100.0, 10.0, 116.5, "Won", "0:00:03",
                       "real", "real", "text")]


def test_send_email_writes_a_parseable_report(host):
    path = Tavrinox.send_email("../../Casino One", "Table/1", "player@example.org", "Won", "EUR", 0.5,
                               100.0, 116.5, 10.0, "0:01:05", "Velmorin", from_addr="reports@example.com")
    path = pathlib.Path(path)
    assert path.parent == host / "outbox" and path.suffix == ".eml"
    with open(path, "rb") as file:
        message = email.message_from_binary_file(file, policy=email.policy.default)
    assert message["From"] == "reports@example.com" and message["To"] == "player@example.org"
    assert message["Subject"] == "Velmorin session report: Won"
    assert email.utils.parsedate_to_datetime(message["Date"]) is not None
    body = message.get_content()
    for line in ("Casino: ../../Casino One", "Table: Table/1", "Currency: EUR", "Base unit: 0.50",
                 "Initial balance: 100.00", "Final balance: 116.50", "Goal: 10.00", "Profit: 16.50",
                 "Duration: 0:01:05", "Result: Won"):
        assert line in body.splitlines()


def test_money_is_stored_and_reported_to_the_cent(host):
    """Balances are float sums of rounded amounts; the host keeps and shows
    them to the cent, and leaves spin numbers and ints alone."""
    noisy = 96.8 + 1.6  # a balance after a return: 98.39999999999999
    assert repr(noisy) == "98.39999999999999"
    Tavrinox.save_balance([0, 1, 3])
    Tavrinox.save_balance([100, noisy, 0.1 + 0.2])
    Tavrinox.save_data(["05/03/2025", CASINO, "Velmorin", 0.1 + 0.2, 100, 20, noisy, "Lost", "0:00:01"])
    assert Tavrinox.read_balance_lists() == [[0, 1, 3], [100, 98.4, 0.3]]
    [row] = Tavrinox.read_sessions()
    assert (row["base_unit"], row["initial_balance"], row["balance"]) == (0.3, 100.0, 98.4)
    path = Tavrinox.send_email(CASINO, TABLE, "player@example.org", "Lost", "EUR", 0.1 + 0.2, 100, noisy, 20,
                               "0:00:01", "Velmorin", from_addr="reports@example.com")
    with open(path, "rb") as file:
        body = email.message_from_binary_file(file, policy=email.policy.default).get_content().splitlines()
    for line in ("Base unit: 0.30", "Initial balance: 100.00", "Goal: 20.00", "Final balance: 98.40",
                 "Profit: -1.60"):
        assert line in body


def test_send_email_refuses_header_injection(host):
    with pytest.raises(ValueError):
        Tavrinox.send_email(CASINO, TABLE, "player@example.org\nBcc: other@example.org", "Won", "EUR", 1,
                            100, 110, 10, "0:00:01", "Velmorin", from_addr="reports@example.com")
    assert not (host / "outbox").exists() or list((host / "outbox").iterdir()) == []


@pytest.mark.needs("matplotlib")
def test_live_graph_keeps_copies_and_draws_a_png(host):
    graph = Live_Graph.LiveGraph("Live Stats", "Velmorin", "assets/Tavrinox_logo.ico", 100.0)
    spins, balances = [0], [100.0]
    graph.update_graph("Velmorin", spins, balances, 0)
    graph.keep_alive()
    spins += [1, 2]
    balances += [85.0, 101.0]
    assert graph.points() == [(0, 100.0)]
    graph.update_graph("Velmorin", spins, balances, 15)
    graph.keep_alive()
    assert graph.points() == [(0, 100.0), (1, 85.0), (2, 101.0)]
    assert (graph.stakes, graph.keep_alive_calls) == ([0, 15], 2)
    path = graph.run()
    assert path == graph.png_path and Live_Graph.GRAPHS[-1] is graph
    with open(path, "rb") as file:
        assert file.read(8) == b"\x89PNG\r\n\x1a\n"
    assert pathlib.Path(path).parent == host / "graphs"


@pytest.mark.needs("matplotlib")
def test_live_graph_of_a_run_without_spins_counts_whole_spins(host, monkeypatch):
    import matplotlib.figure
    seen = []
    real = matplotlib.figure.Figure.savefig
    monkeypatch.setattr(matplotlib.figure.Figure, "savefig",
                        lambda self, *a, **k: seen.append(list(self.axes[0].get_xticks())) or real(self, *a, **k))
    graph = Live_Graph.LiveGraph("Live Stats", "Velmorin", "assets/Tavrinox_logo.ico", 100.0)
    graph.update_graph("Velmorin", [0], [100.0], 0)
    graph.update_graph("Velmorin", [0, 1], [100.0, 100.0], 0)   # the session end, no spin played
    graph.run()
    [ticks] = seen
    assert ticks and all(t == int(t) and 0 <= t for t in ticks), ticks


def test_screen_size():
    width, height = pyautogui.size()
    assert (width, height) == (1920, 1080) and type(width) is int
