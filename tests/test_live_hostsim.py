"""A whole live run against the simulated table, checked against what the table saw.

The table books every chip laid per field and round and pays the winning
fields itself, so the run's own books (the balance history it stores, the
session row, the report) can be checked against an independent account:
chips laid equal the stakes booked, the table's payout equals the return
booked, and the stored files agree with each other and with the table.
"""
import datetime
import email
import email.policy
import json
import pathlib
import time

import pytest

import Live_Graph
import Tavrinox
import Velmorin
import oracle

CASINO = "Casino One"
SENDER = "reports@dry-run.invalid"
TO = "player@example.org"


@pytest.fixture
def table_host(tmp_path, monkeypatch):
    out = tmp_path / "out"
    monkeypatch.setenv("HOSTSIM_OUTPUT_DIR", str(out))
    monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))
    monkeypatch.setenv("VELMORIN_REPORT_SENDER_ADDRESS", SENDER)
    for name in ("HOSTSIM_SEED", "HOSTSIM_TIME_SCALE", "HOSTSIM_LIGHT_COUNT", "HOSTSIM_WAIT_LIMIT"):
        monkeypatch.delenv(name, raising=False)
    yield out
    Tavrinox.reset()


def write_form_settings(color, mode, threshold):
    folder = pathlib.Path(Velmorin.os.environ["APPDATA"], "Morvessa")
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / "form_data.txt"
    path.write_text(json.dumps({"Velmorin_color": color, "option_menu_mode": mode,
                                "switch_color_velmorin": str(threshold), "option_menu_strategy": "Velmorin"}))
    return path


def colour_field(laid):
    [field] = [f for f in laid if f in ("red", "black")]
    return field.capitalize()


class CountingClock:
    """The platform clock, with sleeps counted instead of slept."""

    def __init__(self):
        self.sleeps = []

    def time(self):
        return time.time()

    def sleep(self, seconds):
        self.sleeps.append(seconds)


# id: (table, seed, base unit, mode, initial balance, goal, max loss, live graph, real sleeps)
RUNS = {
    "standard table, conservative, graph": pytest.param("Standard Roulette", 0, 0.5, "Conservative", 100, 20, 50, True,
                                                        True, marks=pytest.mark.needs("matplotlib")),
    # A longer session with many small chips: its 0.01 s pauses are counted, not slept.
    "micro table, agressive, no graph": ("Micro Roulette", 4, 0.1, "Agressive", 100, 20, 50, False, False),
}


@pytest.mark.parametrize("table,seed,base_unit,mode,initial,goal,max_loss,live,real_sleeps", RUNS.values(),
                         ids=RUNS.keys())
def test_dry_run_books_what_the_table_saw(table_host, monkeypatch, table, seed, base_unit, mode, initial, goal,
                                          max_loss, live, real_sleeps):
    Tavrinox.reset(seed=seed)
    if not real_sleeps:
        clock = CountingClock()
        monkeypatch.setattr(Velmorin, "time", clock)
    settings = write_form_settings("Red", mode, 2)
    graphs_before = len(Live_Graph.GRAPHS)
    assert Velmorin.Velmorin_Strategy(CASINO, table, "EUR", base_unit, initial, goal, max_loss, 0, TO, "v1",
                                      live) is None
    assert settings.read_text() == ""

    state = Tavrinox.table_state(CASINO, table)
    rounds = state.spins
    assert len(rounds) >= 5 and state.rejected == []
    spins, balances = Tavrinox.read_balance_lists()
    assert spins == list(range(len(rounds))) + [len(rounds) + 1]
    assert balances[0] == initial and len(balances) == len(rounds) + 1

    # Replaying the progression on the table's numbers gives the step of every round.
    step, partial, high, steps = 1, 0, initial, []
    for record, before, after in zip(rounds, balances, balances[1:]):
        colour_stake, dozen, column, street = record.requested
        assert street == round(step * base_unit, 2)
        steps.append(step)
        colour = colour_field(record.laid)
        column_field = "column:3" if colour == "Red" else "column:2"
        # The chips on every field make up the stake asked for it.
        assert record.laid == {colour.lower(): colour_stake, "dozen:2": dozen, column_field: column,
                               "six:3": street, "six:9": street}
        booked = round(oracle.bet_amount_per_step(step, mode) * base_unit, 2)
        assert colour_stake == round(oracle.bet_amount_on_color(step, mode) * base_unit, 2)
        assert record.stake == pytest.approx(booked, abs=1e-9)
        # The table paid what the model says the spin returns.
        returned = round(oracle.profit_brut_on_step(record.number, step, colour, mode) * base_unit, 2)
        assert record.payout == pytest.approx(returned, abs=1e-9)
        assert after == pytest.approx(before - booked + returned, abs=1e-9)
        if after >= high:
            step, partial, high = 1, 0, after
        else:
            step, partial = oracle.calculate_step(partial, record.number, step, colour, mode)
    assert max(steps) > 1  # the progression moved
    assert {colour_field(r.laid) for r in rounds} == {"Red", "Black"}  # and the colour swapped

    final = balances[-1]
    next_stake = round(oracle.bet_amount_per_step(step, mode) * base_unit, 2)
    if final >= initial + goal:
        outcome = "Won"
    elif final < initial - max_loss + next_stake and final != initial:
        outcome = "Lost"
    else:
        outcome = "Tied" if final == initial else "Table Limit"
    [row] = Tavrinox.read_sessions()
    assert row["result"] == outcome
    assert {k: row[k] for k in ("date", "casino", "strategy", "base_unit", "initial_balance", "goal", "balance")} == {
        "date": datetime.date.today().strftime("%d/%m/%Y"), "casino": CASINO, "strategy": "Velmorin",
        "base_unit": base_unit, "initial_balance": initial, "goal": goal, "balance": pytest.approx(final)}
    assert row["total_time"].count(":") == 2

    [eml] = (table_host / "outbox").glob("*.eml")
    message = email.message_from_bytes(eml.read_bytes(), policy=email.policy.default)
    assert (message["From"], message["To"]) == (SENDER, TO)
    body = dict(line.split(": ", 1) for line in message.get_content().splitlines())
    assert body["Result"] == row["result"] and body["Table"] == table and body["Casino"] == CASINO
    assert float(body["Final balance"]) == pytest.approx(final) and body["Duration"] == row["total_time"]

    pngs = list((table_host / "graphs").glob("*.png")) if (table_host / "graphs").exists() else []
    if live:
        graph = Live_Graph.GRAPHS[-1]
        assert len(Live_Graph.GRAPHS) == graphs_before + 1
        assert graph.points() == list(zip(spins, balances)) and pngs == [pathlib.Path(graph.png_path)]
        assert pngs[0].read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    else:
        assert len(Live_Graph.GRAPHS) == graphs_before and pngs == []

    if not real_sleeps:  # one pause between the centre clicks, one after every field click
        field_clicks = sum(len(Tavrinox.calls(f"click_on_{f}")) for f in ("red", "black", "twelve", "column", "six"))
        assert clock.sleeps == [0.01] * (len(rounds) + field_clicks)
