"""The grid of settings the tool solves for a table, their ranking, and what the
plug-in's base unit search would make of the same candidates.

The search (Velmorin_Optimal_Base_Unit) estimates only the candidates that pass
its fit test, always under the simulator's rules (Red, Agressive, no colour
swap, no table limit), scores the others 0.0 and keeps the first of the best
scores in the host's order. `published_pick` does the same with exact values in
place of its estimates.
"""
import dataclasses
import math

SESSIONS_PER_ESTIMATE = 10000      # of one Velmorin_Percentage estimate, fixed by the plug-in
Z95 = 1.959963984540054            # two-sided 95% normal quantile

MODES = ("Conservative", "Agressive")
DEFAULT_THRESHOLDS = (0, 2, 4)
# Units staked per step on all five bets (the colour 7 or 8, dozen 2, column 3, two double streets 1 each).
UNITS_PER_STEP = {"Conservative": 14, "Agressive": 15}
WIN = {"simulator": "yes", "live": "Won"}
# Probabilities closer than this count as equal when ranking: ties keep the order of the grid.
TIE = 1e-12


@dataclasses.dataclass(frozen=True)
class Setting:
    rules: str
    base_unit: float
    mode: str = "Agressive"
    swap_after: int = 0
    table_max: float = None

    def solve_arguments(self):
        args = {"rules": self.rules, "base_unit": self.base_unit}
        if self.rules == "live":
            args.update(mode=self.mode, swap_after=self.swap_after, table_max=self.table_max)
        return args

    def describe(self):
        text = f"base unit {number(self.base_unit)}, {self.mode}"
        if self.rules == "live":
            text += ", " + swap_text(self.swap_after)
        return text


def number(x):
    """A money amount or base unit as a player writes it: 0.2, 5, 12.5."""
    if isinstance(x, float):
        # Whole amounts without a decimal point, others with the digits that name the float.
        return str(int(x)) if x.is_integer() and abs(x) < 2 ** 53 else float.__repr__(x)
    return str(x)


def swap_text(threshold):
    return "never swaps" if threshold == 0 else f"swap after {threshold}"


def fits(base_unit, balance, goal, max_loss):
    """The search's fit test, in its order: base unit <= goal, <= bankroll, <= loss limit."""
    return base_unit <= goal and base_unit <= balance and base_unit <= max_loss


def first_stake(base_unit, mode="Agressive"):
    return round(UNITS_PER_STEP[mode] * base_unit, 2)


def can_start(base_unit, balance, goal, max_loss, mode="Agressive"):
    """Whether a session plays its first spin: the loop's two tests on the rounded amounts."""
    balance, goal, max_loss = round(balance, 2), round(goal, 2), round(max_loss, 2)
    return balance >= (balance - max_loss) + first_stake(base_unit, mode) and balance < balance + goal


def grid(rules, candidates, modes=MODES, thresholds=DEFAULT_THRESHOLDS, table_max=None):
    """Every candidate x mode x threshold, candidates outermost, in the host's order. The
    simulator's rules have one setting per candidate."""
    if rules == "simulator":
        return [Setting("simulator", bu) for bu in candidates]
    return [Setting("live", bu, mode, t, table_max) for bu in candidates for mode in modes for t in thresholds]


def win_probability(result):
    return result["outcomes"][WIN[result["rules"]]]


def rank(rows, by="win"):
    """Rows (dicts with "setting" and "result") best first. By "win": highest probability of
    reaching the goal, then highest expected profit; by "profit": the other way round; ties keep
    the order of the grid."""
    def key(item):
        index, row = item
        win = -round(win_probability(row["result"]) / TIE)
        profit = -row["result"]["expected_profit"]
        return (win, profit, index) if by == "win" else (profit, win, index)
    return [row for _, row in sorted(enumerate(rows), key=key)]


def published_pick(candidates, percentages, balance, goal, max_loss):
    """Index of the candidate the search returns when `percentages[i]` is candidate i's estimate
    (in percent): non-fitting candidates score 0.0, the first of the highest scores wins."""
    scores = [p if fits(bu, balance, goal, max_loss) else 0.0 for bu, p in zip(candidates, percentages)]
    return scores.index(max(scores))


def estimate_half_width(probability, sessions=SESSIONS_PER_ESTIMATE, z=Z95):
    """Half-width, in percentage points, of the 95% sampling noise of one estimate."""
    return 100 * z * math.sqrt(probability * (1 - probability) / sessions)
