"""The command line's options: their types, the parser and the checks of
combinations that argparse cannot see."""
import argparse
import decimal
import fractions
import math
import pathlib

from . import ranking
from .ranking import number
from .version import version

PROG = "python -m velmorin_odds"
COMMAND = "velmorin-odds"    # the command a pip install makes

DESCRIPTION = """\
Exact odds of Velmorin sessions on a fair single-zero wheel: the probability of
each session outcome, the expected number of spins and the expected profit,
solved over every state the session's own loop can reach (no sampling).

Give one setting with --base-unit, or a list of base units to compare with
--candidates or --table (the money alone compares the base units the host
proposes for its standard table): then every candidate is solved in both modes
and for a few colour swap thresholds, ranked, and set beside what the plug-in's
base unit search would consider. Settings that no other beats on both win chance and
expected profit are marked as the frontier; every other row names one that
beats it on both counts."""

EPILOG = """\
rules:
  live       the money rules of a live session (Velmorin_Strategy): mode, colour
             swap threshold and table colour maximum as given; outcomes "Won",
             "Lost", "Tied", "Table Limit".
  simulator  the session of Velmorin_Simulator, which the published probability
             (Velmorin_Percentage) and base unit search (Velmorin_Optimal_Base_Unit)
             repeat: always Red, Agressive, no colour swap, no table limit;
             outcomes "yes" (goal reached) and "no".

the colour swap threshold (the settings file's "switch_color_velmorin"):
  the colour is swapped on the N-th consecutive spin off it. The count starts
  at 1 when the session starts, so until a spin has fallen on the colour the
  first spin off it already counts as two: with 2, a first spin off the colour
  swaps at once, and round 2 plays the other colour; with 1, nothing swaps
  before a spin has fallen on the colour. 0 never swaps.

Every bet of the strategy returns on average 36/37 of its stake on a fair
single-zero wheel: the house keeps 1/37 (2.7 %) of all money staked, and no
progression changes that. A high win probability comes with a larger average
loss when the session is lost.

exit status: 0 done; 1 the solve or a needed module failed (message on
standard error); 2 bad input; 130 interrupted."""

RANK_BY = {"win": "win chance", "profit": "expected profit"}


class Parser(argparse.ArgumentParser):
    """argparse, with an error as one line on standard error and exit status 2."""

    def error(self, message):
        self.exit(2, f"{self.prog}: error: {message} (see --help)\n")


class Money(float):
    """A money amount as the player wrote it: the float the host would hold (what the solver is
    given) and, as `exact`, the value of the decimal text itself, for the tool's own sums and
    comparisons."""

    def __new__(cls, text, exact):
        value = super().__new__(cls, text)
        value.exact = exact
        return value


def _money(text, what):
    try:
        exact = decimal.Decimal(text.strip())
    except decimal.InvalidOperation:
        raise argparse.ArgumentTypeError(f"{what}, not {text!r}") from None
    value = Money(text, fractions.Fraction(exact)) if exact.is_finite() else None
    if value is None or not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"{what}, not {text!r}")
    return value


def positive(text):
    value = _money(text, "must be a number above 0")
    if value.exact <= 0 or value <= 0:
        raise argparse.ArgumentTypeError(f"must be a number above 0, not {text!r}")
    return value


def non_negative(text):
    value = _money(text, "must be a number, 0 or more")
    if value.exact < 0:
        raise argparse.ArgumentTypeError(f"must be a number, 0 or more, not {text!r}")
    return value


def whole(minimum, maximum=None):
    def parse(text):
        try:
            value = int(text)
        except ValueError:
            value = None
        if value is None or value < minimum or (maximum is not None and value > maximum):
            within = f"{minimum} or more" if maximum is None else f"{minimum} to {maximum}"
            raise argparse.ArgumentTypeError(f"must be a whole number, {within}, not {text!r}")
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


# The most sessions a night may hold: the exact total is a convolution whose width grows with them.
MAX_SESSIONS = 1000


def build_parser(prog=PROG):
    p = Parser(prog=prog, description=DESCRIPTION, epilog=EPILOG,
               formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--version", action="version", version=f"%(prog)s {version()}",
                   help="print the version of the build and exit")
    p.add_argument("--rules", choices=("simulator", "live"), default="live",
                   help="which session to solve: the live run's money rules or the simulator's (default: live)")
    what = p.add_argument_group("the session's money (as on the host's form)")
    what.add_argument("--base-unit", type=positive, metavar="MONEY",
                      help="money value of one unit of stake: one setting is solved (without it, and without "
                           "--candidates or --table, the host's standard table's base units are compared)")
    what.add_argument("--balance", type=non_negative, default="100", metavar="MONEY",
                      help="starting bankroll (default: 100)")
    what.add_argument("--goal", type=non_negative, default="20", metavar="MONEY",
                      help="profit target above the bankroll; the session stops on reaching it (default: 20)")
    what.add_argument("--max-loss", type=non_negative, default="50", metavar="MONEY",
                      help="loss limit below the bankroll; the session stops when the next stake could pass it "
                           "(default: 50)")
    live = p.add_argument_group("live settings (--rules live only)")
    live.add_argument("--mode", choices=ranking.MODES, metavar="{Conservative,Agressive}",
                      help="stake mode, spelled as the host spells it: Conservative stakes 7 units per step on "
                           "the colour, Agressive 8 (default: Agressive for one setting, both for a comparison)")
    live.add_argument("--swap-after", type=whole(0), metavar="N",
                      help="the settings file's colour swap threshold: swap the colour on the N-th spin in a "
                           "row off it, the first spin of a session off the colour counting as two (see "
                           "below); 0 never swaps (default: 0 for one setting, the --thresholds for a comparison)")
    live.add_argument("--table-max", type=positive, metavar="MONEY",
                      help="the table's colour maximum: the session stops before a colour stake above it "
                           "(default: none, or the table's with --table)")
    compare = p.add_argument_group("comparing base units")
    compare.add_argument("--candidates", type=listing(positive, "base units above 0"), metavar="A,B,...",
                         help="base units to solve and rank, in the order the host would list them")
    compare.add_argument("--table", metavar="NAME",
                         help="a table of the stand-in host, by name: its proposed base units are the candidates "
                              'and its colour maximum the --table-max ("micro", "high" or anything else: standard; '
                              "the profiles come with the tool)")
    compare.add_argument("--thresholds", type=listing(whole(0), "whole numbers, 0 or more"), metavar="N,M,...",
                         default=list(ranking.DEFAULT_THRESHOLDS),
                         help="colour swap thresholds of a comparison (default: "
                              f"{','.join(map(str, ranking.DEFAULT_THRESHOLDS))}; --swap-after N gives just N)")
    compare.add_argument("--rank-by", choices=tuple(RANK_BY), default="win",
                         help="order of the table: win = the chance to reach the goal, as the plug-in's own "
                              "base unit search orders its candidates, so the top row is the question that "
                              "search answers (the default); profit = the expected profit per session, the "
                              "smallest average loss first. Either way the frontier is marked and the cost of "
                              "the search's pick is stated")
    night = p.add_argument_group("a night of play")
    night.add_argument("--sessions", type=whole(1, MAX_SESSIONS), metavar="N",
                       help="also give the exact distribution of the total profit over N independent sessions, "
                            "each started from the same bankroll: the chance to end ahead, the expected total, "
                            "its 5, 50 and 95 %% points and the chance of losing more than --total-loss "
                            f"(1 to {MAX_SESSIONS})")
    night.add_argument("--total-loss", type=non_negative, metavar="MONEY",
                       help="with --sessions: the sum whose loss over the N sessions is reported "
                            "(default: one bankroll, --balance)")
    out = p.add_argument_group("output")
    out.add_argument("--simulate", type=whole(1), metavar="N",
                     help="also play N x 10000 sessions with the built Velmorin_Percentage on the stand-in "
                          "wheel (simulator rules, at the chosen base unit) and show the pooled estimate, its "
                          "95%% Wilson interval and whether it covers the exact value (from a source tree after "
                          "make build: an installed tool has no plug-in)")
    out.add_argument("--seed", metavar="SEED",
                     help="seed of the stand-in wheel for --simulate (default: a new one, shown)")
    out.add_argument("--plot", type=png_path, metavar="FILE.png",
                     help="draw win probability and expected profit against the base unit for each mode, the "
                          "final-balance distribution of the chosen setting and, with --sessions, the total's "
                          "(matplotlib)")
    out.add_argument("--wide", action="store_true",
                     help="every column of the comparison (all outcomes, spins, profit per spin, fit test) and "
                          "lines as long as they come; by default the text fits the terminal's width (100 "
                          "columns when it is not a terminal)")
    out.add_argument("--json", action="store_true",
                     help="print one JSON object on one line to standard output instead of the text")
    out.add_argument("--exact-balances", action="store_true",
                     help="with --json: also give the distribution as the solver computes it, with each final "
                          "balance as its exact floating-point value (key exact_distribution); the "
                          "distribution itself has one entry per balance to the cent")
    out.add_argument("--max-states", type=whole(1), metavar="N",
                     help="the solver's state budget per setting: the states it may find, and the memory "
                          "its tables may hold, 64 MB and 64 bytes a state (default: the solver's, which keeps "
                          "a solve under 1 GB, solved or refused; measured: at most 830 MB)")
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
    if args.total_loss is not None and args.sessions is None:
        parser.error("--total-loss is for --sessions")
    if args.exact_balances and not args.json:
        parser.error("--exact-balances is for --json")
    if args.table is not None and not args.table.strip():
        parser.error("argument --table: must name a table")
    if args.seed is not None and not args.seed.strip():
        parser.error("argument --seed: must not be empty")


def thresholds(args):
    return [args.swap_after] if args.swap_after is not None else list(dict.fromkeys(args.thresholds))
