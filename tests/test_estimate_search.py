"""Velmorin_Percentage and Velmorin_Optimal_Base_Unit: against the reference
on the same wheel sequence, with their printed lines, their use of the
namespace and the host, ties, and their failures. Workloads are short
sessions, so 10000 of them stay cheap."""
import traceback

import pytest

import oracle_sim
import Velmorin
from support.sim_support import Script, Wheel, install

WAIT_ESTIMATE = "Please wait while calculating the probability ..."
WAIT_SEARCH = "Please wait while calculating the optimal base unit ..."


def reference_estimate(wheel, *args):
    def simulator(*sim_args):
        return oracle_sim.velmorin_simulator(*sim_args, percentages=wheel)
    return oracle_sim.velmorin_percentage(*args, simulator=simulator)


def entries(error):
    return [frame.name for frame in traceback.extract_tb(error.__traceback__)]


class Recorder:
    """A stand-in for a published function: records its calls, answers in turn."""

    def __init__(self, *answers):
        self.answers = answers
        self.calls = []

    def __call__(self, *args):
        self.calls.append(args)
        return self.answers[(len(self.calls) - 1) % len(self.answers)]


# ---- the estimate ----------------------------------------------------------------------

@pytest.mark.parametrize("args", [(1, 100, 5, 30), (0.5, 50.0, 1.5, 20.0)], ids=repr)
def test_estimate_matches_the_reference(monkeypatch, capsys, args):
    mine, theirs = install(monkeypatch, Wheel(17)), Wheel(17)
    got = Velmorin.Velmorin_Percentage(*args, "user", True)
    expected = reference_estimate(theirs, *args, "user", True)
    assert type(got) is float and got == expected and 0.0 < got < 100.0
    assert mine.calls == theirs.calls >= 10000
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("args, expected, spins", [
    ((1, 100, 0, 50), 100.0, 0),      # every session has reached its goal before spinning
    ((1, 100, 10, 14), 0.0, 0),       # every first stake is above the loss limit
    ((0, 100, 10, 50), 0.0, 1),       # no spin could ever move a session: it ends after its first
    ((0.0001, 100, 10, 50), 0.0, 1),
])
def test_estimates_of_sessions_that_do_not_move(monkeypatch, args, expected, spins):
    wheel = install(monkeypatch, Wheel(3))
    got = Velmorin.Velmorin_Percentage(*args, None, True)
    assert type(got) is float and got == expected
    assert wheel.calls == spins * 10000


@pytest.mark.parametrize("already_checked, printed", [(False, 1), (None, 1), (0, 1), ("", 1), (True, 0), (1, 0)])
def test_the_wait_line_unless_already_checked(monkeypatch, capsys, already_checked, printed):
    monkeypatch.setattr(Velmorin, "Velmorin_Simulator", Recorder("yes"))
    assert Velmorin.Velmorin_Percentage(1, 100, 10, 50, "user", already_checked) == 100.0
    assert capsys.readouterr().out == (WAIT_ESTIMATE + "\n") * printed


def test_print_is_looked_up_by_name(monkeypatch):
    lines = Recorder(None)
    monkeypatch.setattr("builtins.print", lines)
    monkeypatch.setattr(Velmorin, "Velmorin_Simulator", Recorder("no"))
    assert Velmorin.Velmorin_Percentage(1, 100, 10, 50, "user", False) == 0.0
    assert lines.calls == [(WAIT_ESTIMATE,)]


def test_a_failing_truth_test_comes_before_anything(monkeypatch, capsys):
    class Undecided:
        def __bool__(self):
            raise ZeroDivisionError("undecided")

    simulator = Recorder("yes")
    monkeypatch.setattr(Velmorin, "Velmorin_Simulator", simulator)
    with pytest.raises(ZeroDivisionError, match="undecided") as info:
        Velmorin.Velmorin_Percentage(1, 100, 10, 50, "user", Undecided())
    assert capsys.readouterr().out == "" and simulator.calls == []
    assert entries(info.value)[-2] == "Velmorin.Velmorin_Percentage"


@pytest.mark.parametrize("answers, expected", [
    (("yes", "no", "no", "no"), 25.0),
    (("Yes",), 0.0),                  # only the exact string counts
    (("yes",) + ("no",) * 9999, 0.01),
    (("no",) * 4766 + ("yes",) * 5234, 52.34),
])
def test_replacing_the_simulator_changes_what_the_estimate_calls(monkeypatch, answers, expected):
    simulator = Recorder(*answers)
    monkeypatch.setattr(Velmorin, "Velmorin_Simulator", simulator)
    args = (object(), object(), object(), object())
    assert Velmorin.Velmorin_Percentage(*args, "user", True) == expected
    assert len(simulator.calls) == 10000
    assert all(all(a is b for a, b in zip(call, args)) for call in simulator.calls)


def test_a_wheel_error_midway_reaches_the_caller(monkeypatch):
    wheel = install(monkeypatch, Wheel(2, {500: LookupError("wheel off its axle")}))
    with pytest.raises(LookupError, match="axle") as info:
        Velmorin.Velmorin_Percentage(1, 100, 5, 30, "user", True)
    assert wheel.calls == 501
    assert entries(info.value)[-3:] == ["Velmorin.Velmorin_Percentage", "Velmorin.Velmorin_Simulator", "spin_wheel"]


def test_estimate_calling_forms():
    with pytest.raises(TypeError, match="Velmorin_Percentage"):
        Velmorin.Velmorin_Percentage(1, 100, 10, 50, "user")
    with pytest.raises(TypeError, match="Velmorin_Percentage"):
        Velmorin.Velmorin_Percentage(1, 100, 10, 50, "user", True, already_checked=True)


# ---- the search ------------------------------------------------------------------------

@pytest.fixture
def host(monkeypatch):
    """Tavrinox.get_base_units answering with the list the test sets."""
    class Host:
        units = []
        calls = []

        def get_base_units(self, *args):
            self.calls.append(args)
            return self.units

    stand_in = Host()
    monkeypatch.setattr(Velmorin.Tavrinox, "get_base_units", stand_in.get_base_units)
    return stand_in


def test_search_matches_the_reference(monkeypatch, capsys, host):
    host.units = [0.5, 1, 2, 5]   # 5 is above the goal
    mine, theirs = install(monkeypatch, Wheel(23)), Wheel(23)
    got = Velmorin.Velmorin_Optimal_Base_Unit("casino", "table", "EUR", 100, 2, 50, "user")
    out = capsys.readouterr().out
    expected = oracle_sim.velmorin_optimal_base_unit(
        "casino", "table", "EUR", 100, 2, 50, "user", get_base_units=lambda *a: host.units,
        percentage=lambda *a: reference_estimate(theirs, *a))
    assert got == expected and type(got) is tuple and got[0] is host.units[host.units.index(got[0])]
    assert mine.calls == theirs.calls
    assert out == WAIT_SEARCH + "\n"          # one line: the estimates stay silent
    assert host.calls == [("casino", "table", "EUR")]


def test_candidates_that_do_not_fit_cost_no_estimate(monkeypatch, host):
    """5 is above the goal of 2: scored 0.0 with no estimate; the others are
    estimated silently, with the arguments passed through."""
    host.units = [0.1, 0.5, 1, 5]
    estimate = Recorder(10.0, 30.0, 20.0)
    monkeypatch.setattr(Velmorin, "Velmorin_Percentage", estimate)
    assert Velmorin.Velmorin_Optimal_Base_Unit("c", "t", "EUR", 100, 2, 50, "user") == (0.5, 30.0)
    assert estimate.calls == [(u, 100, 2, 50, "user", True) for u in (0.1, 0.5, 1)]


def test_a_candidate_that_does_not_fit_spins_no_wheel(monkeypatch, host):
    wheel = install(monkeypatch, Script([]))
    host.units = [60, 5, 101]             # above max_loss, above goal, above everything
    assert Velmorin.Velmorin_Optimal_Base_Unit("c", "t", "EUR", 100, 2, 50, "user") == (60, 0.0)
    assert wheel.calls == 0


@pytest.mark.parametrize("units, answers, expected", [
    ([0.5, 1, 2], (40.0, 40.0, 10.0), (0.5, 40.0)),       # a tie: the first in the host's order
    ([2, 1, 0.5], (10.0, 40.0, 40.0), (1, 40.0)),
    ([1, 2], (0.0, 0.0), (1, 0.0)),
])
def test_ties_go_to_the_first_candidate(monkeypatch, host, units, answers, expected):
    host.units = units
    monkeypatch.setattr(Velmorin, "Velmorin_Percentage", Recorder(*answers))
    got = Velmorin.Velmorin_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50, "user")
    assert got == expected and type(got[0]) is type(expected[0])
    assert got[0] is units[units.index(expected[0])]


def test_limits_are_inclusive_and_the_host_object_comes_back(monkeypatch, host):
    big = 10 ** 30
    host.units = (2, 10, 50, 100, big)    # a tuple serves as well
    estimate = Recorder(1.0, 2.0, 3.0, 4.0)
    monkeypatch.setattr(Velmorin, "Velmorin_Percentage", estimate)
    assert Velmorin.Velmorin_Optimal_Base_Unit("c", "t", "EUR", 100, 100, 100, "user") == (100, 4.0)
    assert [call[0] for call in estimate.calls] == [2, 10, 50, 100]


def test_the_hopeless_fitting_candidate_scores_zero(monkeypatch, host):
    """4 fits (4 <= 10), but its first stake of 60 is above the loss limit:
    each session ends before spinning. 0 fits too; each of its sessions
    cannot move and ends after its first spin."""
    wheel = install(monkeypatch, Wheel(3))
    host.units = [4, 0]
    assert Velmorin.Velmorin_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50, "user") == (4, 0.0)
    assert wheel.calls == 10000


def test_an_empty_list_fails_after_the_line(capsys, host):
    host.units = []
    with pytest.raises(ValueError, match="empty") as info:
        Velmorin.Velmorin_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50, "user")
    assert capsys.readouterr().out == WAIT_SEARCH + "\n"
    assert entries(info.value)[-1] == "Velmorin.Velmorin_Optimal_Base_Unit"


def test_candidates_that_cannot_be_indexed_fail_after_every_estimate(monkeypatch, host):
    host.units = {1, 2}
    estimate = Recorder(5.0)
    monkeypatch.setattr(Velmorin, "Velmorin_Percentage", estimate)
    with pytest.raises(TypeError) as info:
        Velmorin.Velmorin_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50, "user")
    assert str(info.value) == "'set' object is not subscriptable"
    assert len(estimate.calls) == 2


def test_a_candidate_that_cannot_be_compared(monkeypatch, host):
    host.units = [1, "2"]
    estimate = Recorder(5.0)
    monkeypatch.setattr(Velmorin, "Velmorin_Percentage", estimate)
    with pytest.raises(TypeError, match="'<=' not supported"):
        Velmorin.Velmorin_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50, "user")
    assert len(estimate.calls) == 1


def test_a_wheel_error_passes_every_function(monkeypatch, host):
    host.units = [1]
    install(monkeypatch, Wheel(0, {3: KeyError("stuck")}))
    with pytest.raises(KeyError) as info:
        Velmorin.Velmorin_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50, "user")
    names = entries(info.value)
    assert names[-4:-1] == ["Velmorin.Velmorin_Optimal_Base_Unit", "Velmorin.Velmorin_Percentage",
                            "Velmorin.Velmorin_Simulator"]


def test_search_calling_forms():
    with pytest.raises(TypeError, match="Velmorin_Optimal_Base_Unit"):
        Velmorin.Velmorin_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50)
