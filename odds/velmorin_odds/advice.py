"""Advice that cannot mislead: rows the solver proves identical shown as one,
settings that never play set apart, the frontier of win chance against
expected profit, and what the published search's pick costs against it.

A setting is on the frontier when no other setting has both a higher win
chance and a smaller expected loss (at least as good on both counts, better on
one). Every other setting is beaten on both counts by one on the frontier.
"""
from . import ranking
from .ranking import number, win_probability

# Expected profits closer than this (relative, at least a millionth of a cent) count as equal.
PROFIT_TIE = 1e-9


def _signature(result):
    return (tuple(sorted(result["outcomes"].items())), result["expected_profit"], result["expected_spins"],
            tuple(result["distribution"]))


def collapse(rows):
    """Rows (dicts with "setting" and "result") of one base unit, mode and table maximum whose
    results are the same numbers, bit for bit, joined into one: the first keeps its place and
    gains "thresholds", the swap thresholds it stands for."""
    groups = {}
    for row in rows:
        s = row["setting"]
        key = (s.rules, s.base_unit, s.mode, s.table_max, _signature(row["result"]))
        if key in groups:
            groups[key]["thresholds"].append(s.swap_after)
        else:
            groups[key] = dict(row, thresholds=[s.swap_after])
    return list(groups.values())


def plays(row):
    return row["result"]["expected_spins"] > 0


def why_not(setting, balance, goal, max_loss):
    """Why a session of `setting` ends before its first spin, in the loop's order of tests."""
    if not round(balance, 2) < round(balance, 2) + round(goal, 2):
        return "the goal is reached before the first spin"
    stake = ranking.first_stake(setting.base_unit, setting.mode)
    if not ranking.can_start(setting.base_unit, balance, goal, max_loss, setting.mode):
        return f"the first stake {number(stake)} is past the loss limit {number(max_loss)}"
    return f"the first colour stake is above the table's colour maximum {number(setting.table_max)}"


def _ties(a, b):
    return abs(a - b) <= PROFIT_TIE * max(1.0, abs(a), abs(b))


def beats(a, b):
    """Whether row a is at least as good as row b on both counts and better on one."""
    wa, wb = win_probability(a["result"]), win_probability(b["result"])
    pa, pb = a["result"]["expected_profit"], b["result"]["expected_profit"]
    win_tie, profit_tie = abs(wa - wb) <= ranking.TIE, _ties(pa, pb)
    at_least = (wa > wb or win_tie) and (pa > pb or profit_tie)
    return at_least and not (win_tie and profit_tie)


def mark_frontier(ranked):
    """Sets "frontier" (bool) and "beaten_by" (the first row of the ranking on the frontier that
    beats it, or None) on each playing row of `ranked`."""
    for row in ranked:
        row["frontier"] = not any(beats(other, row) for other in ranked if other is not row)
    for row in ranked:
        row["beaten_by"] = None if row["frontier"] else next(
            (other for other in ranked if other["frontier"] and beats(other, row)),
            next(other for other in ranked if beats(other, row)))


def thresholds_text(row, grid_thresholds):
    """The swap thresholds a row stands for: "any" when it stands for every one of the grid."""
    if len(grid_thresholds) > 1 and sorted(row["thresholds"]) == sorted(grid_thresholds):
        return "any"
    return ",".join(map(str, row["thresholds"]))


def describe(row, grid_thresholds):
    s = row["setting"]
    text = f"base unit {number(s.base_unit)}, {s.mode}"
    if s.rules == "live":
        shown = thresholds_text(row, grid_thresholds)
        text += (", any swap threshold" if shown == "any" else ", " + ranking.swap_text(s.swap_after)
                 if len(row["thresholds"]) == 1 else f", swap thresholds {shown}")
    return text


def pick_row(rows, pick):
    """The row the published search's pick plays as it estimates it: Agressive, and without a
    swap where the grid has one; None when the grid has no such row."""
    mine = [r for r in rows if r["setting"].base_unit == pick and r["setting"].mode == "Agressive"]
    mine.sort(key=lambda r: (0 in r["thresholds"], -min(r["thresholds"])), reverse=True)
    return mine[0] if mine else None


def pick_cost(ranked, rows, pick):
    """What the search's pick wins and loses, against the frontier's smallest loss:
    {"row", "least_loss", "cost", "extra_win"} ("row" None when the grid lacks it)."""
    row = pick_row(rows, pick)
    frontier = [r for r in ranked if r["frontier"]]
    least = max(frontier, key=lambda r: r["result"]["expected_profit"]) if frontier else None
    if row is None or least is None or not plays(row):
        return {"row": row, "least_loss": least, "cost": None, "extra_win": None}
    return {"row": row, "least_loss": least,
            "cost": least["result"]["expected_profit"] - row["result"]["expected_profit"],
            "extra_win": win_probability(row["result"]) - win_probability(least["result"])}
