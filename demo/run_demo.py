"""Dry run of the Velmorin plug-in against the simulated host (hostsim).

What it does, in order, all inside one output folder (default demo-output/):
  1. installs the strategy into a copy of the sample host front end, when the
     installer module is built (frontend/);
  2. writes the strategy form's settings as the host saves them
     (appdata/Morvessa/form_data.txt, with APPDATA pointing at appdata/);
  3. asks Velmorin_Optimal_Base_Unit for the best base unit of the table;
  4. estimates the win probability at that base unit with Velmorin_Percentage;
  5. plays one live session with Velmorin_Strategy (number 0: the settings
     file) on the simulated table, then prints a summary read back from the
     files the host wrote (host/: SQLite database, .eml report, PNG graph,
     and table-rounds.json, the chips the table saw laid in every round).

Every estimate is shown with its 95% Wilson interval (10000 sessions each).
The search and the estimate play the simulator's settings (Red, Agressive, no
colour swap, no table limit): beside them the exact probability for those
settings and for the settings the live session then plays, with the expected
profit, from the exact solver (velmorin_odds, built with the plug-in).
Run with --help for the settings; HOSTSIM_* variables (hostsim/README.md) are
passed on to the simulated host.
"""
import argparse
import json
import math
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD_DIR = pathlib.Path(os.environ.get("VELMORIN_BUILD_DIR") or ROOT / "build" / "lib").resolve()
HOSTSIM_DIR = ROOT / "hostsim"
SAMPLE_FRONT_END = HOSTSIM_DIR / "frontend"
MARKER = ".velmorin-demo"          # marks a folder this demo made, so it may empty it again
# The demo's own parts beside it; the odds package (its Wilson interval, its solver) from the build.
for _path in (pathlib.Path(__file__).resolve().parent, BUILD_DIR):
    if str(_path) not in sys.path:
        sys.path.insert(0, str(_path))

from front_end import form_settings, install_front_end  # noqa: E402
from session_summary import moving, summary, write_table_rounds  # noqa: E402
from estimates import estimate_at, exact_odds, propose_base_unit, swap_text  # noqa: E402


def money(text, positive=False):
    """An amount of money for argparse: finite, and not negative (positive
    for a base unit); anything else is refused with exit status 2."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"{text!r} is not a finite amount")
    if positive and value <= 0:
        raise argparse.ArgumentTypeError(f"{text!r}: a base unit must be above 0")
    if value < 0:
        raise argparse.ArgumentTypeError(f"{text!r}: an amount cannot be negative")
    return value


def non_empty(text):
    """A name the demo hands on (a seed, a table): an empty one would be taken silently as "none"
    (an unpredictable wheel, the default table profile)."""
    if not text.strip():
        raise argparse.ArgumentTypeError("cannot be empty (leave the option out for its default)")
    return text


def spin_count(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"{text!r}: the number of spins cannot be negative (0: never swap)")
    return value


SWAP_RULE = """\
the colour swap threshold: the colour is swapped on the N-th consecutive spin
off it. The count starts at 1 when the session starts, so until a spin has
fallen on the colour the first spin off it already counts as two: with 2 (the
default), a first round off the colour swaps at once and round 2 plays the
other colour; with 1, nothing swaps before a spin has fallen on the colour.
0 never swaps."""


class Parser(argparse.ArgumentParser):
    """Errors in one line, exit status 2; the usage only with --help."""

    def error(self, message):
        self.exit(2, f"{self.prog}: error: {message}\n")


def parse_args(argv):
    p = Parser(prog="run_demo.py", description="Dry run of the Velmorin plug-in against the simulated host.",
               epilog=SWAP_RULE)
    p.add_argument("--output", default=str(ROOT / "demo-output"), help="output folder (default: demo-output/)")
    p.add_argument("--seed", type=non_empty, default=os.environ.get("HOSTSIM_SEED") or "7",
                   help="seed of the simulated wheels (default: HOSTSIM_SEED, else 7)")
    p.add_argument("--casino", default="Demo Casino",
                   help="casino name handed to the host's functions, as the host's form would (default: Demo Casino)")
    p.add_argument("--table", type=non_empty, default="Standard Roulette",
                   help='table name; "micro" or "high" in it picks those table profiles (hostsim/README.md)')
    p.add_argument("--currency", default="EUR",
                   help="currency handed to the host's base unit list (default: EUR)")
    p.add_argument("--bankroll", type=money, default=100.0, help="initial balance (default 100)")
    p.add_argument("--goal", type=money, default=20.0, help="profit target (default 20)")
    p.add_argument("--max-loss", type=money, default=50.0, help="loss limit (default 50)")
    p.add_argument("--base-unit", type=lambda text: money(text, positive=True), default=None,
                   help="play at this base unit instead of the one Velmorin_Optimal_Base_Unit proposes")
    p.add_argument("--colour", choices=("Red", "Black"), default="Red",
                   help="colour the live session starts on, as chosen on the strategy form (default: Red)")
    p.add_argument("--mode", choices=("Conservative", "Agressive"), default="Conservative",
                   help="stake mode of the live session, spelled as the host spells it: Conservative stakes 7 "
                        "units per step on the colour, Agressive 8 (default: Conservative)")
    p.add_argument("--threshold", type=spin_count, default=2,
                   help="the form's colour swap threshold: swap on the N-th spin in a row off the colour, the "
                        "session's first spin off it counting as two (see below); 0 never swaps (default: 2)")
    p.add_argument("--to-addr", default="player@example.org", help="recipient of the session report")
    p.add_argument("--no-graph", action="store_true", help="play without the live graph (no PNG)")
    p.add_argument("--no-exact", action="store_true",
                   help="leave out the exact odds beside the estimate (they take the solver a second or "
                        "more at small base units)")
    return p.parse_args(argv)


def build_version():
    """The version the build was configured with (CMake writes it beside lib/), else the one of
    these sources; "+dev" and the commit when the sources are a git checkout past it (no tag
    v<version> on the commit checked out): the code run is then not the release."""
    path = BUILD_DIR.parent / "velmorin-version.txt"
    if path.is_file():
        version = path.read_text().strip()
    else:
        found = re.search(r"^project\(Velmorin VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text(),
                          re.MULTILINE)
        version = found.group(1) if found else "(version unknown)"
    try:
        run = lambda *a: subprocess.run(["git", "-C", str(ROOT), *a], capture_output=True, text=True, timeout=10)
        commit = run("rev-parse", "--short", "HEAD")
        if commit.returncode != 0:
            return version          # not a checkout (a release package): the version it carries
        if run("describe", "--tags", "--exact-match", "--match", f"v{version}").returncode == 0:
            return version
        return f"{version}+dev.g{commit.stdout.strip()}"
    except (OSError, subprocess.SubprocessError):
        return version


# ---- output folder -------------------------------------------------------------------------

def prepare_output(folder):
    """Creates the folder, or empties one this demo made before; refuses any other non-empty folder."""
    folder = pathlib.Path(folder).resolve()
    if folder.exists():
        if not folder.is_dir():
            raise SystemExit(f"{folder} exists and is not a folder")
        entries = list(folder.iterdir())
        if entries and not (folder / MARKER).exists():
            raise SystemExit(f"{folder} is not empty and was not made by this demo; choose another --output")
        for entry in entries:
            if entry.is_dir() and not entry.is_symlink():
                shutil.rmtree(entry)
            else:
                entry.unlink()
    folder.mkdir(parents=True, exist_ok=True)
    (folder / MARKER).write_text("made by demo/run_demo.py; emptied at its next run\n")
    return folder


# ---- live session ------------------------------------------------------------------------------

def settled_spins(spins, final):
    """Spins settled at each point of the run's spin list. Every point of the
    loop carries the spins settled so far; the final point, which the session
    end adds, carries one more."""
    return list(spins[:-1]) + [spins[-1] - 1] if final and spins else list(spins)


def progress_graph(live_graph_module, levels=()):
    """The simulated host's graph, printing each point as the run hands it
    over; lines and graph count the spins settled, as the summary does. The
    graph also draws `levels`, (balance, label) pairs: the goal, the loss limit."""
    tty = sys.stdout.isatty()

    class ProgressGraph(live_graph_module.LiveGraph):
        def update_graph(self, strategy, spins, balances, stake):
            # Stake 0 marks the start-up's point and the session end's; every
            # stake of the loop is above 0.
            start, final = stake == 0 and self.updates == 0, stake == 0 and self.updates > 0
            settled = settled_spins(spins, final)
            super().update_graph(strategy, settled, balances, stake)
            if start:
                return
            line = f"  spins {settled[-1]:>4}  balance {balances[-1]:>9.2f}  " + (
                "end of session" if final else f"stake {stake:>7.2f}")
            if tty:
                print("\r" + line + " " * 4, end="", flush=True)
            elif len(spins) % 10 == 1 or final:
                print(line, flush=True)

    ProgressGraph.levels = tuple(levels)
    return ProgressGraph


def play_live(velmorin, tavrinox, live_graph, base_unit, args):
    tavrinox.reset(seed=args.seed)
    graph_class = live_graph.LiveGraph
    start = round(args.bankroll, 2)
    levels = [(start + round(args.goal, 2), f"goal +{args.goal:g}"),
              (start - round(args.max_loss, 2), f"loss limit -{args.max_loss:g}")]
    live_graph.LiveGraph = progress_graph(live_graph, levels)
    try:
        velmorin.Velmorin_Strategy(args.casino, args.table, args.currency, base_unit, args.bankroll, args.goal,
                                   args.max_loss, 0, args.to_addr, "demo", not args.no_graph)
    finally:
        live_graph.LiveGraph = graph_class
    if sys.stdout.isatty() and not args.no_graph:
        print()


def standing_still(args, tavrinox):
    """Why no session of these amounts could ever end: at every base unit the run could play (the
    one given, or each the search may propose), no spin moves the balance. None when some can, or
    when the solver that tells is not built."""
    try:
        import velmorin_odds  # noqa: F401
    except ImportError:
        return None
    colour_max = tavrinox.max_bets(args.casino, args.table)[6]
    reasons = [moving(unit, args, colour_max) for unit in playable_units(args, tavrinox)]
    return reasons[0] if reasons and all(reasons) else None


def playable_units(args, tavrinox):
    """The base unit given, else the table's candidates the search weighs (those within the goal,
    the bankroll and the loss limit)."""
    if args.base_unit is not None:
        return [args.base_unit]
    return [c for c in tavrinox.profile_for(args.table).base_units
            if c <= args.goal and c <= args.bankroll and c <= args.max_loss]


# The run books each stake rounded to the cent, then adds the return unrounded. Below 2**44 the
# doubles are at most 1/512 apart, so the three roundings between two bookings (1/1024 each) stay
# under half a cent and every balance lands on its cent; above, cents are lost.
EXACT_LIMIT = 2.0 ** 44


def refusal(args, velmorin, tavrinox):
    """Why these settings are not played at all, before anything is made: figures that cannot be
    exact, a session that would end before its first spin or never, no base unit to play."""
    still = standing_still(args, tavrinox)
    if still is not None:
        return still
    # A stake stays within goal + loss limit, and a spin returns less than 2.5 times its stake.
    highest = args.bankroll + 4 * (args.goal + args.max_loss)
    if highest >= EXACT_LIMIT:
        return (f"the balance could reach {highest:.6g}, at or past 2**44 ({EXACT_LIMIT:,.0f}), where the run's "
                "amounts no longer keep their cents")
    units = playable_units(args, tavrinox)
    if not units:
        return (f"no base unit fits: every candidate of {args.table!r} is above the goal {args.goal:.2f}, the "
                f"bankroll {args.bankroll:.2f} or the loss limit {args.max_loss:.2f}")
    stakes = [round(velmorin.bet_amount_per_step(1, args.mode) * unit, 2) for unit in units]
    if all(stake > args.max_loss for stake in stakes):
        which = f"at base unit {units[0]:g}" if args.base_unit is not None else \
            f"at every base unit of {args.table!r} that fits ({', '.join(f'{u:g}' for u in units)})"
        return (f"{which} the first stake ({stakes[0]:.2f} {args.mode}) passes the loss limit "
                f"{args.max_loss:.2f}: the session would end before its first spin")
    return None


def main(argv=None):
    started = time.perf_counter()
    args = parse_args(sys.argv[1:] if argv is None else argv)
    out = pathlib.Path(args.output).resolve()
    host_out = out / "host"
    appdata = out / "appdata"
    # The simulated host and the plug-in read these when they load and run.
    os.environ["HOSTSIM_OUTPUT_DIR"] = str(host_out)
    os.environ["HOSTSIM_SEED"] = str(args.seed)
    os.environ["APPDATA"] = str(appdata)
    for path in (BUILD_DIR, HOSTSIM_DIR):
        sys.path.insert(0, str(path))
    try:
        import Live_Graph
        import Tavrinox
        import Velmorin
    except ImportError as exc:
        raise SystemExit(f"cannot load the plug-in from {BUILD_DIR} ({exc}); run `make build` first")
    missing = [n for n in ("Velmorin_Optimal_Base_Unit", "Velmorin_Percentage", "Velmorin_Simulator",
                           "Velmorin_Strategy", "bet_amount_per_step") if not hasattr(Velmorin, n)]
    if missing:
        raise SystemExit(f"this build of Velmorin has no {', '.join(missing)}")
    refused = refusal(args, Velmorin, Tavrinox)
    if refused is not None:
        print(f"{pathlib.Path(sys.argv[0]).name}: error: {refused}; nothing is played", file=sys.stderr)
        return 2
    out = prepare_output(args.output)

    print(f"Velmorin {build_version()} dry run against the simulated host, seed {args.seed}, output {out}")
    print("[1/5] front end")
    front_end, installed = install_front_end(out, SAMPLE_FRONT_END, BUILD_DIR)
    print(f"  {'strategy installed into' if installed else 'sample front end in'} {front_end}")

    print("[2/5] form settings")
    chosen = {"option_menu_strategy": "Velmorin", "Velmorin_color": args.colour, "option_menu_mode": args.mode,
              "switch_color_velmorin": str(args.threshold)}
    settings = form_settings(front_end / "index.html", chosen, installed)
    settings_file = appdata / "Morvessa" / "form_data.txt"
    settings_file.parent.mkdir(parents=True)
    settings_file.write_text(json.dumps(settings))
    print(f"  {settings_file}: {json.dumps(settings)}")

    print(f"[3/5] optimal base unit for {args.casino} / {args.table}: bankroll {args.bankroll:g}, "
          f"goal {args.goal:g}, loss limit {args.max_loss:g}")
    print("  the search and the estimate play the simulator's settings: Red, Agressive, no colour swap, "
          "no table limit")
    if args.base_unit is None:
        base_unit, search_percent = propose_base_unit(Velmorin, Tavrinox, args)
    else:
        base_unit, search_percent = args.base_unit, None
        print(f"  base unit {base_unit:g} given with --base-unit: no search")

    print(f"[4/5] win probability at base unit {base_unit}")
    percent = estimate_at(Velmorin, base_unit, args)
    if not args.no_exact:
        exact_odds(Tavrinox, base_unit, search_percent, percent, args)

    print(f"[5/5] live session at base unit {base_unit}, {args.colour}, {args.mode}, {swap_text(args.threshold)}")
    given = any(a == "--mode" or a.startswith("--mode=") for a in (sys.argv[1:] if argv is None else argv))
    print(f"  mode {args.mode} ({'--mode' if given else 'the demo default; --mode Agressive plays the other'}): "
          f"{Velmorin.bet_amount_per_step(1, args.mode)} units a step, "
          f"{Velmorin.bet_amount_on_color(1, args.mode)} of them on the colour")
    # The search weighs Agressive stakes: a proposal may still end before a spin, or never, in this mode.
    first_stake = round(Velmorin.bet_amount_per_step(1, args.mode) * base_unit, 2)
    still = moving(base_unit, args, Tavrinox.max_bets(args.casino, args.table)[6]) if first_stake <= args.max_loss \
        else f"the first stake {first_stake:.2f} passes the loss limit {args.max_loss:.2f}"
    if still is not None:
        print(f"  nothing is played: {still}")
        return 2
    if args.no_graph:
        print("  playing without the live graph, so without progress lines ...", flush=True)
    play_live(Velmorin, Tavrinox, Live_Graph, base_unit, args)
    rounds = write_table_rounds(Tavrinox, args, host_out / "table-rounds.json")
    ok = summary(out, host_out, settings_file, settings, rounds, Velmorin, Tavrinox, base_unit, args, started)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
