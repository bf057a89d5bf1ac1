"""Exact odds by brute force: every sequence of winning numbers, each with its
exact rational probability, played through the tests' transcriptions of the
simulator and of the live run.

Sequences are played from the start each time. Two sequences after which
the transcription asks the wheel with all its variables alike have the same
future, so their continuations are summed once (a spin that comes straight
back is a geometric series). The resulting equations are solved exactly,
one strongly connected group of variables at a time, in Fractions. Only
for sessions short enough for that (a base unit large against the bankroll).
"""
import sys
import types
from fractions import Fraction

from support import live_transcript
import oracle
import oracle_sim


class OutOfNumbers(Exception):
    """The wheel was asked for one number more than the sequence holds."""


class SequenceWheel:
    def __init__(self, numbers):
        self.numbers = list(numbers)
        self.used = 0

    def spin_wheel(self):
        if self.used == len(self.numbers):
            raise OutOfNumbers(_caller_variables())
        self.used += 1
        return self.numbers[self.used - 1]


def _caller_variables():
    """The variables of the session loop that asked for the number."""
    frame = sys._getframe(2)
    while frame is not None:
        names = frame.f_locals
        if "partial_losses_step1" in names:  # the simulator's own locals
            return tuple(repr(names[k]) for k in ("balance", "initial_balance_1", "step", "partial_losses_step1",
                                                  "bet_amount"))
        if "s" in names and hasattr(names["s"], "cons_losses"):  # the live run's record
            rec = names["s"]
            # The count is compared with the threshold by equality only, and
            # only after a raise by one: all counts past it are alike.
            count = min(rec.cons_losses, rec.switch_cons_losses + 1)
            return tuple(repr(getattr(rec, k)) for k in ("balance", "initial_balance_1", "step",
                                                         "partial_losses_step1", "bet_amount", "color")) + (count,)
        frame = frame.f_back
    raise AssertionError("no session loop asked for the number")


def play_simulator(settings, numbers):
    """(outcome, final balance) of the simulator's session on `numbers`."""
    wheel = SequenceWheel(numbers)
    outcome = oracle_sim.velmorin_simulator(settings["base_unit"], settings["balance"], settings["goal"],
                                            settings["max_loss"], percentages=wheel)
    return outcome, None


class _LiveHost:
    """A table that opens, closes and settles every cycle, pays nothing of its
    own and records the session row; the winning numbers come from a list."""

    def __init__(self, numbers, table_max):
        self.wheel = SequenceWheel(numbers)
        self.table_max = table_max
        self.row = None

    def max_bets(self, casino, table):
        return [0, 0, 0, 0, 0, 0, self.table_max]

    def is_light(self, casino, table):
        return False

    def can_I_bet(self, casino, table):
        return True

    def bet_time_closed(self, casino, table):
        return True

    def result_check(self, casino, table, n):
        return self.wheel.spin_wheel()

    def find_best_combination(self, *args):
        return {}

    def save_data(self, row):
        self.row = row

    def format_time(self, seconds):
        return ""

    def __getattr__(self, name):  # clicks, saves, the report: nothing to do
        return lambda *args, **kwargs: None


def play_live(settings, numbers):
    host = _LiveHost(numbers, settings.get("table_max", 10 ** 9))
    live_transcript.Tavrinox = host
    live_transcript.pyautogui = types.SimpleNamespace(size=lambda: (1920, 1080))
    live_transcript.time = types.SimpleNamespace(time=lambda: 0.0, sleep=lambda seconds: None)
    number = [settings.get("color", "Red"), settings.get("mode", "Agressive"), settings.get("swap_after", 0)]
    live_transcript.Velmorin_Strategy("Casino", "Table", "EUR", settings["base_unit"], settings["balance"],
                                      settings["goal"], settings["max_loss"], number, "to@example.org", "v",
                                      False)
    return host.row[7], host.row[6]


def enumerate_sessions(rules, settings, wheel=None):
    """{outcome: probability} and {final balance: probability} (live rules)
    as Fractions."""
    wheel = [Fraction(1, 37)] * 37 if wheel is None else [Fraction(p) for p in wheel]
    total = sum(wheel)
    wheel = [p / total for p in wheel]
    play = play_simulator if rules == "simulator" else play_live

    def ended_or_key(prefix):
        try:
            return play(settings, prefix), None
        except OutOfNumbers as asked:
            return None, asked.args[0]

    def labels(ended):
        out = {("outcome", ended[0]): Fraction(1)}
        if ended[1] is not None:
            out[("balance", ended[1])] = Fraction(1)
        return out

    ended, start = ended_or_key(())
    if ended is not None:
        result = labels(ended)
    else:
        # key -> ([(probability, next key)], {label: probability of ending there at once})
        edges, prefixes, queue = {}, {start: ()}, [start]
        while queue:
            key = queue.pop()
            moves, direct = [], {}
            for n in range(37):
                if not wheel[n]:
                    continue
                prefix = prefixes[key] + (n,)
                ended, nxt = ended_or_key(prefix)
                if ended is not None:
                    for label, p in labels(ended).items():
                        direct[label] = direct.get(label, 0) + wheel[n] * p
                    continue
                moves.append((wheel[n], nxt))
                if nxt not in prefixes:
                    prefixes[nxt] = prefix
                    queue.append(nxt)
            edges[key] = (moves, direct)
        result = _solve(edges, start)
    outcomes = {k[1]: p for k, p in result.items() if k[0] == "outcome"}
    balances = {k[1]: p for k, p in result.items() if k[0] == "balance"}
    return outcomes, balances


def _components(edges):
    """Strongly connected groups of keys, each after every group it reaches."""
    index, low, stack, on_stack, out = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for _, w in edges[v][0]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            out.append(group)

    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(max(limit, 10 * len(edges) + 100))
    try:
        for v in edges:
            if v not in index:
                visit(v)
    finally:
        sys.setrecursionlimit(limit)
    return out


def _solve(edges, start):
    """Ending probabilities from `start`: x_k = direct_k + sum p x_next, exactly."""
    solved = {}
    for group in _components(edges):
        members = set(group)
        # x = b + A x within the group, b from the ending spins and solved groups.
        b, a = {}, {}
        for k in group:
            moves, direct = edges[k]
            row_b = dict(direct)
            row_a = {}
            for p, nxt in moves:
                if nxt in members:
                    row_a[nxt] = row_a.get(nxt, 0) + p
                else:
                    for label, q in solved[nxt].items():
                        row_b[label] = row_b.get(label, 0) + p * q
            b[k], a[k] = row_b, row_a
        # Gauss-Jordan on (I - A) x = b.
        order = list(group)
        rows = {k: ({j: (1 if j == k else 0) - a[k].get(j, 0) for j in order}, dict(b[k])) for k in order}
        for pivot in order:
            coeffs, rhs = rows[pivot]
            scale = coeffs[pivot]
            coeffs = {j: c / scale for j, c in coeffs.items() if c}
            rhs = {label: v / scale for label, v in rhs.items()}
            rows[pivot] = (coeffs, rhs)
            for k in order:
                if k == pivot:
                    continue
                other, other_rhs = rows[k]
                factor = other.get(pivot, 0)
                if not factor:
                    continue
                for j, c in coeffs.items():
                    other[j] = other.get(j, 0) - factor * c
                for label, v in rhs.items():
                    other_rhs[label] = other_rhs.get(label, 0) - factor * v
        for k in order:
            solved[k] = {label: v for label, v in rows[k][1].items() if v}
    return solved[start]
