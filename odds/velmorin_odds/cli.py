"""The player's command line: exact odds of Velmorin sessions.

velmorin-odds --balance 100 --goal 20 --max-loss 50
velmorin-odds --base-unit 0.2 --balance 100 --goal 20 --max-loss 50
velmorin-odds --candidates 0.2,0.5,1,2,5 --balance 100 --goal 20 --max-loss 50 --sessions 10 --plot odds.png
python -m velmorin_odds --table "Standard Roulette" --balance 100 --goal 20 --max-loss 50

The options are in args, the tables by name in tables, the refusal of
amounts past exact in limits, the solves in solving, the text in report and
the JSON in report_json; this module runs them in order.
"""
import os
import sys

from . import advice, limits, report, report_json, tables
from .args import COMMAND, PROG, build_parser, check, thresholds  # noqa: F401  (build_parser: the tests')
from .ranking import Setting
from .report import money_line
from .solving import BadInput, Run, compare, first_line, load_solver, night_of, nights, simulate_at
from .tables import Unavailable


def one(args, solve, table_max):
    setting = Setting(args.rules, args.base_unit, args.mode or "Agressive", args.swap_after or 0,
                      table_max if args.rules == "live" else None)
    run = Run(solve, args, total=3 if args.simulate else 1)
    try:
        result = run(setting)
        sim = simulate_at(run, args.base_unit, args) if args.simulate else None
    finally:
        run.progress.close()
    night_doc = None
    if args.sessions and advice.plays({"result": result}):
        from . import night
        try:
            night_doc = night_of(result, args)
        except night.TooWide as e:
            raise BadInput(f"argument --sessions: {e}") from None
    row = {"setting": setting, "result": result, "thresholds": [setting.swap_after]}
    lines = report.show_one(setting, result, args, night_doc)
    doc = report_json.one_json(setting, result, args, night_doc)
    return lines, doc, [row], row, sim, night_doc


def comparison(args, solve, table, table_max):
    # A candidate given twice is one setting, solved and shown once.
    candidates = list(dict.fromkeys(args.candidates if args.candidates is not None else table.base_units))
    grid_thresholds = thresholds(args)
    modes = 1 if args.mode else 2
    per_unit = modes * len(grid_thresholds) if args.rules == "live" else 1
    total = len(candidates) * per_unit + (len(set(candidates)) if args.rules == "live" else 0)
    run = Run(solve, args, total=total + (1 if args.simulate else 0), tolerate=True)
    try:
        c = compare(run, args, table, args.table is not None, table_max, candidates, grid_thresholds)
        sim = simulate_at(run, c.chosen["setting"].base_unit, args) if args.simulate else None
    finally:
        run.progress.close()
    if args.sessions:
        nights(c)
    night_doc = c.nights.get(id(c.chosen))
    return report.show_comparison(c, args.wide), report_json.comparison_json(c), c, sim, night_doc


def check_night_tools(args):
    """A night (--sessions) is summed with numpy, a dependency of the package that an install
    without its dependencies lacks: said in one line before anything is solved."""
    if not args.sessions:
        return
    try:
        import numpy  # noqa: F401
    except ImportError as e:
        raise Unavailable(f"--sessions needs numpy ({e}): pip install numpy") from None


def execute(args, solve):
    check_night_tools(args)
    table = None
    if args.table is not None:
        table = tables.table(args.table)
    elif args.base_unit is None and args.candidates is None:
        # The money alone: the candidates the host proposes for its standard table.
        table = tables.standard()
    table_max = args.table_max if args.table_max is not None else (table.colour_max if table else None)
    if args.rules == "simulator":
        table_max = None
    grid_thresholds = thresholds(args)
    units = [args.base_unit] if args.base_unit is not None else (
        args.candidates if args.candidates is not None else list(table.base_units))
    limits.check_amounts(args, units)
    limits.check_moves(args, units, table_max)
    if args.base_unit is not None:
        lines, doc, rows, chosen, sim, night_doc = one(args, solve, table_max)
        not_solved = None
    else:
        lines, doc, c, sim, night_doc = comparison(args, solve, table, table_max)
        rows, chosen, not_solved = c.rows, c.chosen, doc["not_solved"]
    if sim is not None:
        estimate, exact = sim
        lines += report.show_simulation(estimate, exact, chosen["setting"].base_unit)
        doc["simulate"] = dict(estimate.as_dict(exact), base_unit=chosen["setting"].base_unit)
    if args.plot is not None:
        try:
            from . import plot
        except ImportError as e:
            raise Unavailable(f"--plot needs matplotlib ({e}): pip install matplotlib") from None
        title = (f"Velmorin, exact odds ({args.rules} rules, fair single-zero wheel): "
                 f"{money_line(args, table_max, args.rules)}")
        note = None
        if not_solved:
            units = dict.fromkeys(report.number(u["base_unit"]) for u in not_solved)
            note = f"not solved: base unit {', '.join(units)}"
        plot.draw(args.plot, plot.View(rows, chosen, args.balance, args.goal, args.max_loss, title, note,
                                       grid_thresholds, night_doc, advice.describe(chosen, grid_thresholds)))
        lines.append(f"Picture written to {args.plot}")
        doc["plot"] = str(args.plot)
    if args.json:
        report_json.print_json(doc)
    else:
        print("\n".join(lines if args.wide else report.fit(lines, report.width())))


def main(argv=None, prog=PROG):
    parser = build_parser(prog)
    args = parser.parse_args(argv)
    check(parser, args)
    try:
        execute(args, load_solver())
    except Unavailable as e:
        print(f"{prog}: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(f"{prog}: interrupted", file=sys.stderr)
        return 130
    except (BadInput, limits.Refused) as e:
        parser.error(str(e))
    except OSError as e:
        # The picture could not be written (a folder without write access, a full disk).
        print(f"{prog}: {e.strerror or e}: {e.filename}" if e.filename else f"{prog}: {e}", file=sys.stderr)
        return 1
    except MemoryError as e:
        # The solver's state budget (StateBudgetExceeded is a MemoryError) or the machine's memory.
        print(f"{prog}: {first_line(e)} (--max-states sets the budget)", file=sys.stderr)
        return 1
    except ArithmeticError as e:
        # A solve that could not prove its promised accuracy.
        print(f"{prog}: {first_line(e)}", file=sys.stderr)
        return 1
    return 0


def entry(prog=PROG):
    try:
        sys.exit(main(prog=prog))
    except BrokenPipeError:
        # Output piped into a command that stopped reading: nothing left to tell anyone.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        sys.exit(1)


def command():
    """The `velmorin-odds` command a pip install makes."""
    entry(COMMAND)
