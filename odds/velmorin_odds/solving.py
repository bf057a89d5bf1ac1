"""Solving the settings a run asks for: each once, behind one progress line,
a comparison going on past the settings the solver cannot or will not solve;
what the published base unit search makes of the candidates; the estimate of
the built plug-in."""
import dataclasses
import secrets

from . import ranking
from .progress import Progress
from .ranking import Setting, number, win_probability
from .tables import Unavailable


def load_solver():
    try:
        import velmorin_odds
        solve = velmorin_odds.solve
    except (ImportError, AttributeError) as e:
        raise Unavailable(f"the exact solver cannot be loaded ({e}): run `make build`") from None
    return solve


class BadInput(Exception):
    """A value the tool or the solver refuses; its message names the argument."""


class Run:
    """Solves settings with the session's money, each once, behind one progress line. With
    `tolerate` a setting past the solver's state budget, or one the solver refuses (a session that
    could never end), is noted in `unsolved` and answers None, so the other settings of a
    comparison still get solved."""

    def __init__(self, solve, args, total, tolerate=False):
        self.solve, self.args, self.tolerate = solve, args, tolerate
        self.money = {"balance": args.balance, "goal": args.goal, "max_loss": args.max_loss}
        enabled = {"auto": None, "always": True, "never": False}[args.progress]
        self.progress = Progress(total=total, enabled=enabled)
        self.solved = {}
        self.unsolved = {}      # setting -> ("budget" or "refused", the solver's message)
        self.shared = set()     # settings answered by the solve of the same session without a swap

    def _same_chain_solved(self, setting):
        """The result of the same session without a colour swap, when the solver kept no colour in its
        states (a wheel on which Red and Black are alike): the swap only changes the colour, so every
        threshold is the same chain. None when that is not known."""
        if setting.rules != "live" or setting.swap_after == 0:
            return None
        plain = dataclasses.replace(setting, swap_after=0)
        result = self.solved.get(plain)
        if result is None or result.get("colour_in_state") is not False:
            return None
        return dict(result)

    def _larger_than_one_that_failed(self, setting):
        # A higher swap threshold only adds counts to the states of the same base unit and mode, and
        # the simulator's session is the live one in mode Agressive without the swap or the table
        # limit, which only end sessions earlier.
        for f, (kind, _) in self.unsolved.items():
            if kind != "budget" or f.rules != "live" or f.base_unit != setting.base_unit:
                continue
            if setting.rules == "live" and (f.mode, f.table_max) == (setting.mode, setting.table_max) \
                    and f.swap_after <= setting.swap_after:
                return True
            if setting.rules == "simulator" and f.mode == "Agressive" and f.swap_after == 0:
                return True
        return False

    def __call__(self, setting):
        if setting in self.solved or setting in self.unsolved:
            return self.solved.get(setting)
        callback = self.progress.solving(f"{setting.rules} rules, {setting.describe()}")
        same = self._same_chain_solved(setting)
        if same is not None:
            self.solved[setting] = same
            self.shared.add(setting)
            return same
        if self.tolerate and self._larger_than_one_that_failed(setting):
            self.unsolved[setting] = ("budget", "a smaller session of the same base unit is already past "
                                                "the state budget")
            return None
        try:
            self.solved[setting] = self.solve(**setting.solve_arguments(), **self.money,
                                              max_states=self.args.max_states, threads=self.args.threads,
                                              progress=callback)
        except (ValueError, TypeError) as e:
            if not self.tolerate:
                raise BadInput(first_line(e)) from None
            self.unsolved[setting] = ("refused", first_line(e))
            return None
        except MemoryError as e:
            # The solver's StateBudgetExceeded is a MemoryError.
            if not self.tolerate:
                raise
            self.unsolved[setting] = ("budget", first_line(e))
            return None
        return self.solved[setting]


def first_line(error):
    return str(error).splitlines()[0] if str(error) else type(error).__name__


def not_solved_reason(run, setting):
    kind, message = run.unsolved.get(setting, (None, None))
    return "past the state budget" if kind == "budget" else message


def search_view(run, candidates, args):
    """What the base unit search makes of the candidates, with exact simulator-rules values. A
    candidate past the state budget has none (None) and is left out of the pick."""
    money = (args.balance, args.goal, args.max_loss)
    exact = [run(Setting("simulator", bu)) for bu in candidates]
    exact = [None if r is None else win_probability(r) for r in exact]
    pick = ranking.published_pick(candidates, [0.0 if p is None else 100 * p for p in exact], *money)
    return {"rules": "simulator",
            "considers": [bu for bu in candidates if ranking.fits(bu, *money)],
            "candidates": [{"base_unit": bu, "fit_test": ranking.fits(bu, *money),
                            "can_start": ranking.can_start(bu, *money),
                            "first_stake": ranking.first_stake(bu), "yes": p,
                            "not_solved": not_solved_reason(run, Setting("simulator", bu)),
                            "estimate_noise": None if p is None else ranking.estimate_half_width(p)}
                           for bu, p in zip(candidates, exact)],
            "pick": candidates[pick], "pick_yes": exact[pick],
            "complete": all(p is not None for bu, p in zip(candidates, exact) if ranking.fits(bu, *money))}


def simulate_at(run, base_unit, args):
    try:
        from . import simulate
    except ImportError:
        # The wheel has no plug-in to estimate with (see host).
        raise Unavailable("--simulate checks the built plug-in of a source tree: run it there after `make build` "
                          "(make odds ARGS=...)") from None
    exact = run(Setting("simulator", base_unit))
    exact = None if exact is None else win_probability(exact)
    seed = args.seed if args.seed is not None else secrets.randbelow(10 ** 9)
    seed = int(seed) if isinstance(seed, str) and seed.lstrip("-").isdigit() else seed
    run.progress.solving(f"Velmorin_Percentage at base unit {number(base_unit)}", unit="sessions")
    estimate = simulate.run(args.simulate, base_unit, args.balance, args.goal, args.max_loss, seed,
                            done=lambda n: run.progress.tick(n * simulate.SESSIONS_PER_ESTIMATE))
    return estimate, exact


@dataclasses.dataclass
class Comparison:
    """Everything a comparison of settings found, as the reports show it."""
    args: object
    rules: str
    table: object               # tables.Table or None
    named_table: bool           # the table was named (--table), not the default of money alone
    table_max: float
    candidates: list
    thresholds: list            # the swap thresholds of the grid
    ranked: list                # playing rows, collapsed, in the ranking's order, frontier marked
    idle: list                  # rows that never play, collapsed
    unsolved: list              # settings not solved
    run: Run
    search: dict
    cost: dict                  # advice.pick_cost
    nights: dict = dataclasses.field(default_factory=dict)     # id(row) -> night.night(...) or None

    @property
    def rows(self):
        return self.ranked + self.idle

    @property
    def chosen(self):
        return self.ranked[0] if self.ranked else self.idle[0]


def compare(run, args, table, named_table, table_max, candidates, thresholds):
    """Solves the grid of a comparison and gives its advice."""
    from . import advice
    modes = [args.mode] if args.mode else list(ranking.MODES)
    rows = [{"setting": s, "result": run(s)}
            for s in ranking.grid(args.rules, candidates, modes, thresholds, table_max)]
    search = search_view(run, candidates, args)
    unsolved = [row["setting"] for row in rows if row["result"] is None]
    rows = advice.collapse([row for row in rows if row["result"] is not None])
    if not rows:
        kind, message = next(iter(run.unsolved.values()))
        raise (MemoryError if kind == "budget" else BadInput)(f"no setting could be solved: {message}")
    ranked = ranking.rank([r for r in rows if advice.plays(r)], by=args.rank_by)
    advice.mark_frontier(ranked)
    idle = [r for r in rows if not advice.plays(r)]
    for row in idle:
        row["why_not"] = advice.why_not(row["setting"], args.balance, args.goal, args.max_loss)
    cost = advice.pick_cost(ranked, rows, search["pick"])
    return Comparison(args, args.rules, table, named_table, table_max, candidates, thresholds, ranked, idle,
                      unsolved, run, search, cost)


def night_of(result, args):
    """The night of --sessions sessions of `result`, each from the bankroll, and the chance of
    losing more than --total-loss (default: one bankroll) over it."""
    from . import night
    loss = args.total_loss if args.total_loss is not None else args.balance
    return night.night(result, args.balance, args.sessions, loss)


def nights(comparison):
    """The night of --sessions for every playing row; the chosen row's must be computed. A row that
    never plays has no night: its bankroll stays as it is."""
    from . import night
    for row in comparison.ranked:
        try:
            comparison.nights[id(row)] = night_of(row["result"], comparison.args)
        except night.TooWide as e:
            if row is comparison.chosen:
                raise BadInput(f"argument --sessions: {e}") from None
            comparison.nights[id(row)] = None
