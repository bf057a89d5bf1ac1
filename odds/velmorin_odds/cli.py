"""The player's command line: exact odds of Velmorin sessions.

python -m velmorin_odds --base-unit 0.2 --balance 100 --goal 20 --max-loss 50
python -m velmorin_odds --table "Standard Roulette" --balance 100 --goal 20 --max-loss 50 --plot odds.png
"""
import argparse
import dataclasses
import json
import math
import os
import pathlib
import secrets
import sys

from . import host, ranking, simulate
from .progress import Progress
from .ranking import Setting, number, swap_text, win_probability

PROG = "python -m velmorin_odds"
OUTCOMES = {"simulator": ("yes", "no"), "live": ("Won", "Lost", "Tied", "Table Limit")}

DESCRIPTION = """\
Exact odds of Velmorin sessions on a fair single-zero wheel: the probability of
each session outcome, the expected number of spins and the expected profit,
solved over every state the session's own loop can reach (no sampling).

Give one setting with --base-unit, or a list of base units to compare with
--candidates or --table: then every candidate is solved in both modes and for a
few colour swap thresholds, ranked, and set beside what the plug-in's base unit
search would consider."""

EPILOG = """\
rules:
  live       the money rules of a live session (Velmorin_Strategy): mode, colour
             swap threshold and table colour maximum as given; outcomes "Won",
             "Lost", "Tied", "Table Limit".
  simulator  the session of Velmorin_Simulator, which the published probability
             (Velmorin_Percentage) and base unit search (Velmorin_Optimal_Base_Unit)
             repeat: always Red, Agressive, no colour swap, no table limit;
             outcomes "yes" (goal reached) and "no".

Every bet of the strategy returns on average 36/37 of its stake on a fair
single-zero wheel: the house keeps 1/37 (2.7 %) of all money staked, and no
progression changes that. A high win probability comes with a larger average
loss when the session is lost.

exit status: 0 done; 1 the solve or a needed module failed (message on
standard error); 2 bad input; 130 interrupted."""


class Parser(argparse.ArgumentParser):
    """argparse, with an error as one line on standard error and exit status 2."""

    def error(self, message):
        self.exit(2, f"{self.prog}: error: {message} (see --help)\n")


def _number(text, what):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{what}, not {text!r}") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"{what}, not {text!r}")
    return value


def positive(text):
    value = _number(text, "must be a number above 0")
    if value <= 0:
        raise argparse.ArgumentTypeError(f"must be a number above 0, not {text!r}")
    return value


def non_negative(text):
    value = _number(text, "must be a number, 0 or more")
    if value < 0:
        raise argparse.ArgumentTypeError(f"must be a number, 0 or more, not {text!r}")
    return value


def whole(minimum):
    def parse(text):
        try:
            value = int(text)
        except ValueError:
            value = None
        if value is None or value < minimum:
            raise argparse.ArgumentTypeError(f"must be a whole number, {minimum} or more, not {text!r}")
        return value
    return parse


def listing(item, what):
    def parse(text):
        parts = [p.strip() for p in text.split(",")]
        if not parts or any(not p for p in parts):
            raise argparse.ArgumentTypeError(f"must be a comma-separated list of {what}, not {text!r}")
        try:
            return [item(p) for p in parts]
        except argparse.ArgumentTypeError as e:
            raise argparse.ArgumentTypeError(f"must be a comma-separated list of {what}: {e}") from None
    return parse


def png_path(text):
    path = pathlib.Path(text)
    if path.suffix.lower() != ".png":
        raise argparse.ArgumentTypeError(f"must name a .png file, not {text!r}")
    folder = path.parent if str(path.parent) else pathlib.Path(".")
    if not folder.is_dir():
        raise argparse.ArgumentTypeError(f"folder {str(folder)!r} of {text!r} does not exist")
    if path.is_dir():
        raise argparse.ArgumentTypeError(f"{text!r} is a folder")
    return path


def build_parser():
    p = Parser(prog=PROG, description=DESCRIPTION, epilog=EPILOG,
               formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--rules", choices=("simulator", "live"), default="live",
                   help="which session to solve: the live run's money rules or the simulator's (default: live)")
    what = p.add_argument_group("the session's money (as on the host's form)")
    what.add_argument("--base-unit", type=positive, metavar="MONEY",
                      help="money value of one unit of stake: one setting is solved")
    what.add_argument("--balance", type=non_negative, default=100.0, metavar="MONEY",
                      help="starting bankroll (default: 100)")
    what.add_argument("--goal", type=non_negative, default=20.0, metavar="MONEY",
                      help="profit target above the bankroll; the session stops on reaching it (default: 20)")
    what.add_argument("--max-loss", type=non_negative, default=50.0, metavar="MONEY",
                      help="loss limit below the bankroll; the session stops when the next stake could pass it "
                           "(default: 50)")
    live = p.add_argument_group("live settings (--rules live only)")
    live.add_argument("--mode", choices=ranking.MODES, metavar="{Conservative,Agressive}",
                      help="stake mode, spelled as the host spells it: Conservative stakes 7 units per step on "
                           "the colour, Agressive 8 (default: Agressive for one setting, both for a comparison)")
    live.add_argument("--swap-after", type=whole(0), metavar="N",
                      help="the settings file's colour swap threshold: swap the colour after N spins off it; "
                           "0 never swaps (default: 0 for one setting, the --thresholds for a comparison)")
    live.add_argument("--table-max", type=positive, metavar="MONEY",
                      help="the table's colour maximum: the session stops before a colour stake above it "
                           "(default: none, or the table's with --table)")
    compare = p.add_argument_group("comparing base units")
    compare.add_argument("--candidates", type=listing(positive, "base units above 0"), metavar="A,B,...",
                         help="base units to solve and rank, in the order the host would list them")
    compare.add_argument("--table", metavar="NAME",
                         help="a table of the stand-in host (hostsim): its proposed base units are the candidates "
                              'and its colour maximum the --table-max ("micro", "high" or anything else: standard)')
    compare.add_argument("--thresholds", type=listing(whole(0), "whole numbers, 0 or more"), metavar="N,M,...",
                         default=list(ranking.DEFAULT_THRESHOLDS),
                         help="colour swap thresholds of a comparison (default: "
                              f"{','.join(map(str, ranking.DEFAULT_THRESHOLDS))}; --swap-after N gives just N)")
    out = p.add_argument_group("output")
    out.add_argument("--simulate", type=whole(1), metavar="N",
                     help="also play N x 10000 sessions with the built Velmorin_Percentage on the stand-in "
                          "wheel (simulator rules, at the chosen base unit) and show the pooled estimate, its "
                          "95%% Wilson interval and whether it covers the exact value")
    out.add_argument("--seed", metavar="SEED",
                     help="seed of the stand-in wheel for --simulate (default: a new one, shown)")
    out.add_argument("--plot", type=png_path, metavar="FILE.png",
                     help="draw win probability and expected profit against the base unit for each mode, and "
                          "the final-balance distribution of the chosen setting (matplotlib)")
    out.add_argument("--json", action="store_true",
                     help="print one JSON object on one line to standard output instead of the text")
    out.add_argument("--max-states", type=whole(1), metavar="N",
                     help="the solver's state budget per setting: the states it may find, and the memory "
                          "its tables may hold, 64 MB and 64 bytes a state (default: the solver's, which keeps "
                          "a solve under 1 GB)")
    out.add_argument("--threads", type=whole(1), metavar="N",
                     help="threads each solve uses (default: one per processor, at most 16); the results "
                          "are the same whatever the number")
    out.add_argument("--progress", choices=("auto", "always", "never"), default="auto",
                     help="progress line on standard error for runs longer than a second "
                          "(default: auto, when standard error is a terminal)")
    return p


def check(parser, args):
    """Combinations argparse cannot see; the values themselves are checked by their types."""
    if args.base_unit is not None and args.candidates is not None:
        parser.error("give --base-unit (one setting) or --candidates (a comparison), not both")
    if args.base_unit is None and args.candidates is None and args.table is None:
        parser.error("give --base-unit for one setting, or --candidates or --table to compare base units")
    if args.rules == "simulator":
        given = [f"--mode {args.mode}" if args.mode not in (None, "Agressive") else None,
                 f"--swap-after {args.swap_after}" if args.swap_after not in (None, 0) else None,
                 f"--table-max {number(args.table_max)}" if args.table_max is not None else None]
        given = [g for g in given if g]
        if given:
            parser.error(f"{', '.join(given)}: the simulator's rules always play Agressive with no colour "
                         "swap and no table limit; use --rules live")
    if args.seed is not None and args.simulate is None:
        parser.error("--seed is for --simulate")
    if args.table is not None and not args.table.strip():
        parser.error("argument --table: must name a table")


def load_solver():
    try:
        import velmorin_odds
        solve = velmorin_odds.solve
    except (ImportError, AttributeError) as e:
        raise host.Unavailable(f"the exact solver cannot be loaded ({e}): run `make build`") from None
    return solve


class BadInput(Exception):
    """The solver refused a value; its message names the argument."""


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


# ---- text -----------------------------------------------------------------------------------

def pct(p, width=8, digits=4):
    return f"{100 * p:{width}.{digits}f}"


def money_line(args, table_max, rules):
    text = f"bankroll {number(args.balance)}, goal {number(args.goal)}, loss limit {number(args.max_loss)}"
    if rules == "live":
        text += ", " + (f"table colour maximum {number(table_max)}" if table_max is not None
                        else "no table colour maximum")
    return text


def profit_statement(rows, one):
    # A setting whose first stake is already past the loss limit never plays and keeps the bankroll:
    # its profit of 0 is no answer to "which setting pays".
    playing = [r for r in rows if r["result"]["expected_spins"] > 0]
    if not playing:
        return ("No session plays a single spin: the loop stops before the first (the goal already reached, "
                "or the first stake past the loss limit), so the bankroll is kept as it is.")
    best = max(playing, key=lambda r: r["result"]["expected_profit"])
    r = best["result"]
    figure = f"{r['expected_profit']:+.2f} per session ({r['expected_profit_per_spin']:+.4f} per spin)"
    if r["expected_profit"] > 0:
        subject = "This setting has" if one else f"The setting {best['setting'].describe()} has"
        return f"{subject} a positive expected profit: {figure}."
    if one:
        return f"This setting has no positive expected profit: {figure}, a loss on average."
    return (f"No setting has a positive expected profit: the best, {best['setting'].describe()}, "
            f"expects {figure}.")


HOUSE_LINE = ("On a fair single-zero wheel every bet returns on average 36/37 of its stake: the house keeps "
              "2.7 % of all money staked, whatever the progression.")


def show_one(setting, result, args):
    rules = setting.rules
    lines = [f"Exact odds, {rules} rules, fair single-zero wheel",
             f"  {setting.describe()}; {money_line(args, setting.table_max, rules)}"]
    if rules == "simulator":
        lines[-1] += " (the simulator plays Red, Agressive, no colour swap, no table limit)"
    for name in OUTCOMES[rules]:
        lines.append(f"  {name + ':':<28}{pct(result['outcomes'].get(name, 0.0))} %")
    lines += [
        f"  {'expected spins:':<28}{result['expected_spins']:10.2f}",
        f"  {'expected final balance:':<28}{result['expected_final_balance']:10.2f}",
        f"  {'expected profit per session:':<28}{result['expected_profit']:+10.2f}",
        f"  {'expected profit per spin:':<28}{result['expected_profit_per_spin']:+10.4f}",
        f"  {'states:':<28}{result['states']:10,}   (error bound {result['error_bound']:.1e})",
        f"  {'search fit test:':<28}{'passes' if ranking.fits(setting.base_unit, args.balance, args.goal, args.max_loss) else 'fails':>10}"
        "   (base unit <= goal, <= bankroll, <= loss limit: the published search estimates it)",
        profit_statement([{"setting": setting, "result": result}], one=True),
        HOUSE_LINE,
    ]
    return lines


def show_grid(rows, ranked, rules, args, table, table_max, search, unsolved, run):
    lines = [f"Exact odds, {rules} rules, fair single-zero wheel: {money_line(args, table_max, rules)}"]
    if table is not None:
        lines[0] += f"; table {table.name!r} of the stand-in host (profile {table.profile})"
    names = OUTCOMES[rules]
    head = f"  {'rank':>4}  {'base unit':>9}  {'mode':<12}"
    if rules == "live":
        head += f"  {'swap':>4}"
    head += "".join(f"  {n + ' %':>{max(8, len(n) + 2)}}" for n in names)
    head += f"  {'spins':>7}  {'profit/session':>14}  {'profit/spin':>11}  {'fit test':>8}"
    lines.append(head)
    for i, row in enumerate(ranked, 1):
        s, r = row["setting"], row["result"]
        line = f"  {i:>4}  {number(s.base_unit):>9}  {s.mode:<12}"
        if rules == "live":
            line += f"  {s.swap_after:>4}"
        line += "".join(f"  {pct(r['outcomes'].get(n, 0.0), max(8, len(n) + 2), 3)}" for n in names)
        fit = "passes" if ranking.fits(s.base_unit, args.balance, args.goal, args.max_loss) else "fails"
        line += (f"  {r['expected_spins']:7.1f}  {r['expected_profit']:+14.2f}  "
                 f"{r['expected_profit_per_spin']:+11.4f}  {fit:>8}")
        lines.append(line)
    best = ranked[0]
    b = best["result"]
    lines.append(f"Exact best: {best['setting'].describe()}: {pct(win_probability(b), 0)} % to reach the goal, "
                 f"expected profit {b['expected_profit']:+.2f} per session.")
    budget = f"{args.max_states:,} states" if args.max_states else "the default state budget"
    groups = {}
    for u in unsolved:
        kind, message = run.unsolved[u]
        head = (f"past {budget} (--max-states raises it; a larger base unit needs fewer states)"
                if kind == "budget" else message)
        groups.setdefault(head, {}).setdefault(u.base_unit, []).append(u)
    for head, by_unit in groups.items():
        parts = []
        for bu, us in by_unit.items():
            if not any(r["setting"].base_unit == bu for r in rows):
                parts.append(f"base unit {number(bu)}" + (" (every mode and threshold)" if rules == "live" else ""))
            else:
                parts.append("; ".join(u.describe() for u in us))
        lines.append(f"Not solved, {head}: " + "; ".join(parts) + ".")
    if rules == "live" and len(args_thresholds(args)) > 1 and not thresholds_matter(rows):
        lines.append("The colour swap threshold changes no figure: on a fair wheel Red and Black, and the "
                     "column played with each, are alike"
                     + (" (the solver keeps no colour in its states, so each threshold is the session "
                        "solved without a swap)." if run.shared else "."))
    lines += show_search(search, args)
    lines += [profit_statement(rows, one=False), HOUSE_LINE]
    return lines


def show_search(search, args):
    lines = ["The published search (Velmorin_Optimal_Base_Unit) estimates, under the simulator's rules (Red, "
             "Agressive, no swap, no table limit), the candidates that pass its fit test (base unit <= goal, "
             "<= bankroll, <= loss limit):",
             f"  {'base unit':>9}  {'fit test':>8}  {'exact yes %':>11}  {'one estimate':>12}"]
    for c in search["candidates"]:
        if c["yes"] is None:
            lines.append(f"  {number(c['base_unit']):>9}  {'passes' if c['fit_test'] else 'fails':>8}  "
                         f"{'not solved':>11}  ({c['not_solved']})")
            continue
        if c["fit_test"]:
            note = f"  +/-{c['estimate_noise']:.2f}"
            if not c["can_start"]:
                note += (f"  (first stake {number(c['first_stake'])} above the loss limit: no session plays, "
                         "estimate 0.0)")
        else:
            note = "  not estimated (scores 0.0)"
        lines.append(f"  {number(c['base_unit']):>9}  {'passes' if c['fit_test'] else 'fails':>8}  "
                     f"{pct(c['yes'], 11)}{note}")
    among = "" if search["complete"] else " among the candidates solved"
    lines.append(f"  with exact values{among} it would pick {number(search['pick'])} at "
                 f"{pct(search['pick_yes'] or 0.0, 0)} %; "
                 "its estimates carry the noise shown (95 %), so a candidate within it of the best can be "
                 "picked instead.")
    return lines


def args_thresholds(args):
    return [args.swap_after] if args.swap_after is not None else list(dict.fromkeys(args.thresholds))


def thresholds_matter(rows):
    seen = {}
    for row in rows:
        s, r = row["setting"], row["result"]
        figures = (win_probability(r), r["expected_profit"], r["expected_spins"])
        first = seen.setdefault((s.base_unit, s.mode), figures)
        if any(abs(a - b) > 1e-9 * max(1.0, abs(a)) for a, b in zip(first, figures)):
            return True
    return False


def show_simulation(estimate, exact, base_unit):
    low, high = estimate.low, estimate.high
    verdict = ("exact (simulator rules) not solved" if exact is None else
               f"exact (simulator rules) {pct(exact, 0)} %: " + ("covered" if estimate.covers(exact) else "NOT covered"))
    return [f"Velmorin_Percentage at base unit {number(base_unit)}: {len(estimate.estimates)} x 10000 sessions on "
            f"the stand-in wheel (seed {estimate.seed}): {pct(estimate.probability, 0)} %, 95% Wilson interval "
            f"{pct(low, 0)} to {pct(high, 0)} %; {verdict}",
            f"  one estimate alone (10000 sessions, as the plug-in publishes it) ranged from "
            f"{min(estimate.estimates):.2f} to {max(estimate.estimates):.2f} %"]


# ---- JSON -----------------------------------------------------------------------------------

def _clean(value):
    """JSON without NaN or infinity (null instead), tuples as lists."""
    if isinstance(value, float):
        return value if math.isfinite(value) else None
    if isinstance(value, dict):
        return {str(k): _clean(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_clean(v) for v in value]
    return value


def row_json(row, args, run, distribution=False):
    s, r = row["setting"], row["result"]
    out = {"base_unit": s.base_unit, "mode": s.mode, "swap_after": s.swap_after, "table_max": s.table_max,
           "fit_test": ranking.fits(s.base_unit, args.balance, args.goal, args.max_loss),
           "same_chain_as_no_swap": s in run.shared}
    out.update({k: v for k, v in r.items() if distribution or k != "distribution"})
    return out


def print_json(obj):
    print(json.dumps(_clean(obj), separators=(",", ":"), allow_nan=False))


# ---- main -----------------------------------------------------------------------------------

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
    exact = run(Setting("simulator", base_unit))
    exact = None if exact is None else win_probability(exact)
    seed = args.seed if args.seed is not None else secrets.randbelow(10 ** 9)
    seed = int(seed) if isinstance(seed, str) and seed.lstrip("-").isdigit() else seed
    run.progress.solving(f"Velmorin_Percentage at base unit {number(base_unit)}", unit="sessions")
    estimate = simulate.run(args.simulate, base_unit, args.balance, args.goal, args.max_loss, seed,
                            done=lambda n: run.progress.tick(n * simulate.SESSIONS_PER_ESTIMATE))
    return estimate, exact


def execute(args, solve):
    table = host.table(args.table) if args.table is not None else None
    table_max = args.table_max if args.table_max is not None else (table.colour_max if table else None)
    if args.rules == "simulator":
        table_max = None
    lines, doc = [], {}
    if args.base_unit is not None:
        mode = args.mode or "Agressive"
        setting = Setting(args.rules, args.base_unit, mode, args.swap_after or 0,
                          table_max if args.rules == "live" else None)
        run = Run(solve, args, total=3 if args.simulate else 1)
        try:
            result = run(setting)
            sim = simulate_at(run, args.base_unit, args) if args.simulate else None
        finally:
            run.progress.close()
        rows = [{"setting": setting, "result": result}]
        chosen = rows[0]
        lines += show_one(setting, result, args)
        doc = {"settings": {"base_unit": setting.base_unit, "balance": args.balance, "goal": args.goal,
                            "max_loss": args.max_loss, "mode": setting.mode, "swap_after": setting.swap_after,
                            "table_max": setting.table_max},
               **result, "fit_test": ranking.fits(setting.base_unit, args.balance, args.goal, args.max_loss)}
    else:
        candidates = args.candidates if args.candidates is not None else list(table.base_units)
        modes = [args.mode] if args.mode else list(ranking.MODES)
        settings = ranking.grid(args.rules, candidates, modes, args_thresholds(args), table_max)
        total = len(settings) + (len(set(candidates)) if args.rules == "live" else 0)
        run = Run(solve, args, total=total + (1 if args.simulate else 0), tolerate=True)
        try:
            rows = [{"setting": s, "result": run(s)} for s in settings]
            search = search_view(run, candidates, args)
            unsolved = [row["setting"] for row in rows if row["result"] is None]
            rows = [row for row in rows if row["result"] is not None]
            if not rows:
                kind, message = next(iter(run.unsolved.values()))
                raise (MemoryError if kind == "budget" else BadInput)(f"no setting could be solved: {message}")
            ranked = ranking.rank(rows)
            chosen = ranked[0]
            sim = simulate_at(run, chosen["setting"].base_unit, args) if args.simulate else None
        finally:
            run.progress.close()
        lines += show_grid(rows, ranked, args.rules, args, table, table_max, search, unsolved, run)
        doc = {"rules": args.rules, "balance": args.balance, "goal": args.goal, "max_loss": args.max_loss,
               "table": None if table is None else {"name": table.name, "profile": table.profile,
                                                    "colour_max": table.colour_max},
               "table_max": table_max, "candidates": candidates,
               "ranking": [dict(row_json(row, args, run), rank=i) for i, row in enumerate(ranked, 1)],
               "best": row_json(chosen, args, run, distribution=True),
               "published_search": search,
               "thresholds_matter": thresholds_matter(rows) if args.rules == "live" else None,
               "not_solved": [dict(base_unit=u.base_unit, mode=u.mode, swap_after=u.swap_after,
                                   table_max=u.table_max, kind=run.unsolved[u][0], reason=run.unsolved[u][1])
                              for u in unsolved]}
        playing = [r["result"]["expected_profit"] for r in rows if r["result"]["expected_spins"] > 0]
        doc["best_expected_profit"] = max(playing) if playing else None
    doc["positive_expected_profit"] = any(r["result"]["expected_profit"] > 0 for r in rows)
    if sim is not None:
        estimate, exact = sim
        lines += show_simulation(estimate, exact, chosen["setting"].base_unit)
        doc["simulate"] = dict(estimate.as_dict(exact), base_unit=chosen["setting"].base_unit)
    if args.plot is not None:
        from . import plot
        title = (f"Velmorin, exact odds ({args.rules} rules, fair single-zero wheel): "
                 f"{money_line(args, table_max, args.rules)}")
        note = None
        if doc.get("not_solved"):
            units = dict.fromkeys(number(u["base_unit"]) for u in doc["not_solved"])
            note = f"not solved: base unit {', '.join(units)}"
        plot.draw(args.plot, rows, chosen, args.balance, args.goal, args.max_loss, title, note)
        lines.append(f"Picture written to {args.plot}")
        doc["plot"] = str(args.plot)
    if args.json:
        print_json(doc)
    else:
        print("\n".join(lines))


def main(argv=None):
    parser = build_parser()
    args = parser.parse_args(argv)
    check(parser, args)
    try:
        execute(args, load_solver())
    except host.Unavailable as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted", file=sys.stderr)
        return 130
    except BadInput as e:
        parser.error(str(e))
    except OSError as e:
        # The picture could not be written (a folder without write access, a full disk).
        print(f"{PROG}: {e.strerror or e}: {e.filename}" if e.filename else f"{PROG}: {e}", file=sys.stderr)
        return 1
    except MemoryError as e:
        # The solver's state budget (StateBudgetExceeded is a MemoryError) or the machine's memory.
        print(f"{PROG}: {first_line(e)} (--max-states sets the budget)", file=sys.stderr)
        return 1
    except ArithmeticError as e:
        # A solve that could not prove its promised accuracy.
        print(f"{PROG}: {first_line(e)}", file=sys.stderr)
        return 1
    return 0


def entry():
    try:
        sys.exit(main())
    except BrokenPipeError:
        # Output piped into a command that stopped reading: nothing left to tell anyone.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        sys.exit(1)
