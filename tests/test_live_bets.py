"""Bet placement of the live run: chips and field clicks of one spin.

Each case scripts the host's four chip combinations (colour, dozen, column,
double streets) for a single spin, which then wins the goal, and compares the
spin's placement, from the second centre click to the close question, with the
expected calls. run_both also compares the whole log with the transcription.
"""
import pytest

from support.live_transcript import live_args, run_both, spin_sections

T = "'Casino A', 'Table 7'"
PAUSE = "time.sleep(0.01)"


def find(stake):
    return f"Tavrinox.find_best_combination({T}, 'EUR', {stake}, 'v2')"


def chip(value):
    return f"Tavrinox.click_at_base_unit({T}, 'EUR', {value}, 100, 100, 'v2')"


def click(field, *args):
    return [f"Tavrinox.click_on_{field}({', '.join([T, *map(str, args)])})", PAUSE]


class Pairs:
    """A chip mapping whose entries are whatever the test says."""

    def __init__(self, *entries):
        self.entries = entries

    def items(self):
        return iter(self.entries)


NONE = {}
# id: (colour, [colour, dozen, column, double-street combinations], placement)
PLACEMENTS = {
    "black: chip 5 twice, then chip 1 once": (
        "Black", [{5: 2, 1: 1}, NONE, NONE, NONE],
        [find(7), chip(5), *click("black"), *click("black"), chip(1), *click("black"), find(2), find(3), find(1)]),
    "double streets: chip 1 twice, 7-12 before 25-30": (
        "Red", [NONE, NONE, NONE, {1: 2}],
        [find(7), find(2), find(3), find(1), chip(1), *click("six", 3), *click("six", 3), *click("six", 9),
         *click("six", 9)]),
    "double streets: each entry lays both streets": (
        "Red", [NONE, NONE, NONE, {0.5: 1, 0.1: 2}],
        [find(7), find(2), find(3), find(1), chip(0.5), *click("six", 3), *click("six", 9), chip(0.1),
         *click("six", 3), *click("six", 3), *click("six", 9), *click("six", 9)]),
    "red: third column, dozen 2 whatever the colour": (
        "Red", [{5: 1, 1: 2}, {2: 1}, {1: 3}, {1: 1}],
        [find(7), chip(5), *click("red"), chip(1), *click("red"), *click("red"), find(2), chip(2), *click("twelve", 2),
         find(3), chip(1), *click("column", 3), *click("column", 3), *click("column", 3), find(1), chip(1),
         *click("six", 3), *click("six", 9)]),
    "black: second column": (
        "Black", [NONE, NONE, {3: 1}, NONE], [find(7), find(2), find(3), chip(3), *click("column", 2), find(1)]),
    "neither colour: chips chosen, colour and column not clicked": (
        "Green", [{7: 1}, {2: 1}, {3: 1}, {1: 1}],
        [find(7), chip(7), find(2), chip(2), *click("twelve", 2), find(3), chip(3), find(1), chip(1),
         *click("six", 3), *click("six", 9)]),
    "lower-case colour is neither": (
        "red", [{7: 1}, NONE, {3: 1}, NONE], [find(7), chip(7), find(2), find(3), chip(3), find(1)]),
    "a count of 0 selects the chip and clicks nothing": (
        "Red", [{5: 0, 1: 1}, NONE, NONE, {1: 0}],
        [find(7), chip(5), chip(1), *click("red"), find(2), find(3), find(1), chip(1)]),
    "entries taken in the mapping's own order": (
        "Red", [{1: 1, 5: 1}, NONE, NONE, NONE], [find(7), chip(1), *click("red"), chip(5), *click("red"), find(2),
                                                  find(3), find(1)]),
    "any mapping with items()": (
        "Red", [Pairs((5, 1), (2, 1)), NONE, NONE, NONE], [find(7), chip(5), *click("red"), chip(2), *click("red"),
                                                          find(2), find(3), find(1)]),
}


@pytest.mark.parametrize("colour,splits,placement", PLACEMENTS.values(), ids=PLACEMENTS.keys())
def test_placement_of_one_spin(monkeypatch, tmp_path, colour, splits, placement):
    # 0 loses the spin; the loss limit then stops the run before a second one.
    run = run_both(monkeypatch, tmp_path, live_args(number=[colour, "Conservative", 0], max_loss=20),
                   results=[0], split=splits)
    assert spin_sections(run.host) == [placement]
    assert run.error is None


@pytest.mark.parametrize("combination,error", [
    ({5: 2.0}, TypeError),               # range() takes integers only
    ({5: "2"}, TypeError),
    (Pairs((5, 1, 1)), ValueError),      # an entry that is not a pair
    (Pairs(5), TypeError),
    ([5, 1], AttributeError),            # no items()
])
def test_a_malformed_combination_ends_the_run_with_nothing_stored(monkeypatch, tmp_path, combination, error):
    run = run_both(monkeypatch, tmp_path, live_args(max_loss=20), results=[0], split=[combination])
    assert isinstance(run.error, error)
    names = run.host.names()
    assert names[-1] in ("Tavrinox.find_best_combination", "Tavrinox.click_at_base_unit")
    assert not {"Tavrinox.save_balance", "Tavrinox.save_data", "Tavrinox.send_email"} & set(names)


def test_click_at_base_unit_sees_the_balance_before_the_stake(monkeypatch, tmp_path):
    # 0 loses the first 14 (step 2); the second spin's chips see 86, not 86 - 28.
    run = run_both(monkeypatch, tmp_path, live_args(initial_balance=100.0, max_loss=45), results=[0, 0],
                   split=lambda index, stake: {stake: 1})
    balances = [call[4:6] for call in run.host.calls("Tavrinox.click_at_base_unit")]
    assert balances == [(100.0, 100.0)] * 4 + [(86.0, 100.0)] * 4
