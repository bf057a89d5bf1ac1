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
import email
import email.policy
import html.parser
import json
import math
import os
import pathlib
import re
import shutil
import subprocess
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD_DIR = pathlib.Path(os.environ.get("VELMORIN_BUILD_DIR") or ROOT / "build" / "lib").resolve()
HOSTSIM_DIR = ROOT / "hostsim"
SAMPLE_FRONT_END = HOSTSIM_DIR / "frontend"
MARKER = ".velmorin-demo"          # marks a folder this demo made, so it may empty it again
SESSIONS_PER_ESTIMATE = 10000      # fixed by Velmorin_Percentage
Z95 = 1.959963984540054            # two-sided 95% normal quantile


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


def spin_count(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"{text!r}: the number of spins cannot be negative (0: never swap)")
    return value


def parse_args(argv):
    p = argparse.ArgumentParser(description="Dry run of the Velmorin plug-in against the simulated host.")
    p.add_argument("--output", default=str(ROOT / "demo-output"), help="output folder (default: demo-output/)")
    p.add_argument("--seed", default=os.environ.get("HOSTSIM_SEED") or "7",
                   help="seed of the simulated wheels (default: HOSTSIM_SEED, else 7)")
    p.add_argument("--casino", default="Demo Casino")
    p.add_argument("--table", default="Standard Roulette",
                   help='table name; "micro" or "high" in it picks those table profiles (hostsim/README.md)')
    p.add_argument("--currency", default="EUR")
    p.add_argument("--bankroll", type=money, default=100.0, help="initial balance (default 100)")
    p.add_argument("--goal", type=money, default=20.0, help="profit target (default 20)")
    p.add_argument("--max-loss", type=money, default=50.0, help="loss limit (default 50)")
    p.add_argument("--base-unit", type=lambda text: money(text, positive=True), default=None,
                   help="play at this base unit instead of the one Velmorin_Optimal_Base_Unit proposes")
    p.add_argument("--colour", choices=("Red", "Black"), default="Red")
    p.add_argument("--mode", choices=("Conservative", "Agressive"), default="Conservative")
    p.add_argument("--threshold", type=spin_count, default=2,
                   help="swap the colour after N spins off it (0: never)")
    p.add_argument("--to-addr", default="player@example.org", help="recipient of the session report")
    p.add_argument("--no-graph", action="store_true", help="play without the live graph (no PNG)")
    p.add_argument("--no-exact", action="store_true",
                   help="leave out the exact odds beside the estimate (the solver's tables take tens of MB)")
    return p.parse_args(argv)


def build_version():
    """The version the build was configured with (CMake writes it beside lib/),
    else, for modules from elsewhere (dist/), the one of these sources."""
    path = BUILD_DIR.parent / "velmorin-version.txt"
    if path.is_file():
        return path.read_text().strip()
    found = re.search(r"^project\(Velmorin VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text(), re.MULTILINE)
    return found.group(1) if found else "(version unknown)"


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


# ---- front end and form settings -------------------------------------------------------------

def built_module(name):
    found = sorted(BUILD_DIR.glob(f"{name}.*.so")) + sorted(BUILD_DIR.glob(f"{name}.*.pyd"))
    return found[0] if found else None


def install_front_end(out):
    """Copies the sample front end and installs the strategy into the copy, as a packed host
    would: the installer is imported in a new interpreter whose sys._MEIPASS names the copy."""
    front_end = out / "frontend"
    shutil.copytree(SAMPLE_FRONT_END, front_end)
    if built_module("Add_strategy_Velmorin") is None:
        print(f"  installer module not built in {BUILD_DIR}: using the sample front end as it is")
        return front_end, False
    code = f"import sys; sys._MEIPASS = {str(front_end)!r}; import Add_strategy_Velmorin"
    env = dict(os.environ, PYTHONPATH=str(BUILD_DIR))
    proc = subprocess.run([sys.executable, "-c", code], cwd=front_end, env=env, capture_output=True, text=True,
                          timeout=60)
    if proc.returncode != 0 or proc.stdout.strip():
        raise SystemExit(f"installer failed:\n{proc.stdout}{proc.stderr}")
    return front_end, True


class FormReader(html.parser.HTMLParser):
    """The named controls of the page's form, in document order: (tag, name, type, options)."""

    def __init__(self):
        super().__init__()
        self.controls = []
        self._select = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag in ("input", "select") and attrs.get("name"):
            control = {"tag": tag, "name": attrs["name"], "type": attrs.get("type", "text"), "options": []}
            self.controls.append(control)
            if tag == "select":
                self._select = control
        elif tag == "option" and self._select is not None:
            self._select["options"].append({"value": attrs.get("value", ""), "disabled": "disabled" in attrs,
                                            "selected": "selected" in attrs})

    def handle_endtag(self, tag):
        if tag == "select":
            self._select = None


def form_settings(index_html, chosen, installed=True):
    """The JSON object the host saves: every submitted control, name to value, as the page's own
    form data would hold it after the user chose `chosen` (name to value); a select left on a
    disabled entry is not submitted. On a page without the strategy (`installed` false) the
    strategy's choices are added after the page's own fields."""
    reader = FormReader()
    reader.feed(pathlib.Path(index_html).read_text())
    names = {c["name"] for c in reader.controls}
    if installed and set(chosen) - names:
        raise SystemExit(f"the host page has no field {', '.join(sorted(set(chosen) - names))}")
    data = {}
    for control in reader.controls:
        name, options = control["name"], control["options"]
        if name in chosen:
            if installed and control["tag"] == "select" and chosen[name] not in [o["value"] for o in options]:
                raise SystemExit(f"the host page offers no {chosen[name]!r} for {name}")
            data[name] = chosen[name]
        elif control["tag"] == "select":
            picked = next((o for o in options if o["selected"]), options[0] if options else None)
            if picked is not None and not picked["disabled"]:
                data[name] = picked["value"]
        else:
            data[name] = ""
    data.update({name: value for name, value in chosen.items() if name not in data})
    return data


# ---- estimates --------------------------------------------------------------------------------

def wilson(percent, n=SESSIONS_PER_ESTIMATE, z=Z95):
    """95% Wilson score interval, in percent, of `percent` observed over n sessions."""
    p = percent / 100
    denominator = 1 + z * z / n
    centre = (p + z * z / (2 * n)) / denominator
    half = z / denominator * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n))
    return max(0.0, centre - half) * 100, min(1.0, centre + half) * 100


def with_interval(percent):
    low, high = wilson(percent)
    return f"{percent:6.2f} %   95% interval {low:.2f} to {high:.2f} %"


class Ticker:
    """A dot every `every` seconds while a long call runs. The call itself is left alone: the
    demo writes nothing into the plug-in's namespace, so it runs as the host would run it."""

    def __init__(self, every=0.5, prefix="  "):
        self.every, self.prefix = every, prefix
        self.stop = threading.Event()
        self.dots = 0

    def _tick(self):
        while not self.stop.wait(self.every):
            print((self.prefix if self.dots == 0 else "") + ".", end="", flush=True)
            self.dots += 1

    def __enter__(self):
        self.started = time.perf_counter()
        self.thread = threading.Thread(target=self._tick, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()
        if self.dots:
            print()
        self.seconds = time.perf_counter() - self.started


def propose_base_unit(velmorin, tavrinox, args):
    candidates = list(tavrinox.profile_for(args.table).base_units)
    fitting = [c for c in candidates if c <= args.goal and c <= args.bankroll and c <= args.max_loss]
    print(f"  candidates of {args.table!r}: {', '.join(map(str, candidates))}; "
          f"{len(fitting)} within the goal, the bankroll and the loss limit, "
          f"{SESSIONS_PER_ESTIMATE} sessions each")
    if not fitting:
        # The search would still name its first candidate, at 0 %: nothing to play.
        print(f"  no base unit fits: every candidate of {args.table!r} is above the goal {args.goal:.2f}, "
              f"the bankroll {args.bankroll:.2f} or the loss limit {args.max_loss:.2f}; nothing is played")
        return None, None
    with Ticker() as ticker:
        base_unit, percent = velmorin.Velmorin_Optimal_Base_Unit(
            args.casino, args.table, args.currency, args.bankroll, args.goal, args.max_loss, "demo")
    print(f"  proposed base unit: {base_unit} at {with_interval(percent).strip()}   ({ticker.seconds:.1f} s)")
    return base_unit, percent


def estimate_at(velmorin, base_unit, args):
    with Ticker() as ticker:
        percent = velmorin.Velmorin_Percentage(base_unit, args.bankroll, args.goal, args.max_loss, "demo", False)
    print(f"  win probability at base unit {base_unit}: {with_interval(percent).strip()}"
          f"   ({SESSIONS_PER_ESTIMATE} sessions, {ticker.seconds:.1f} s)")
    return percent


# ---- exact odds ----------------------------------------------------------------------------

def exact_odds(tavrinox, base_unit, search_percent, percent, args):
    """The exact values beside the estimate: for the simulator's settings, which the search and the
    estimate measure, and for the settings the live session then plays."""
    try:
        import velmorin_odds
        solve = velmorin_odds.solve
    except (ImportError, AttributeError) as exc:
        print(f"  exact odds: the solver is not built in {BUILD_DIR} ({exc})")
        return None
    money = {"base_unit": base_unit, "balance": args.bankroll, "goal": args.goal, "max_loss": args.max_loss}
    colour_max = tavrinox.max_bets(args.casino, args.table)[6]
    swap = "never swaps" if args.threshold == 0 else f"swap after {args.threshold}"
    try:
        with Ticker() as ticker:
            sim = solve(rules="simulator", **money)
            live = solve(rules="live", mode=args.mode, swap_after=args.threshold, table_max=colour_max,
                         color=args.colour, **money)
    except (MemoryError, ValueError) as exc:     # past the solver's state budget; a session that never ends
        print(f"  exact odds at base unit {base_unit}: {exc}")
        return None
    print(f"  exact, simulator's settings (what the search and the estimate measure): "
          f"{100 * sim['outcomes']['yes']:.2f} % ("
          + ("" if search_percent is None else f"search {search_percent:.2f} %, ")
          + f"estimate {percent:.2f} %), "
          f"expected profit {sim['expected_profit']:+.2f} per session")
    outcomes = ", ".join(f"{name} {100 * p:.2f} %" for name, p in live["outcomes"].items())
    print(f"  exact, the settings played next ({args.colour}, {args.mode}, {swap}, table colour maximum "
          f"{colour_max:g}): {outcomes}")
    print(f"  expected profit of the session played next: {live['expected_profit']:+.2f} per session "
          f"({live['expected_profit_per_spin']:+.4f} per spin, {live['expected_spins']:.1f} spins on average)"
          f"   ({ticker.seconds:.1f} s)")
    return sim, live


# ---- live session ------------------------------------------------------------------------------

def settled_spins(spins, final):
    """Spins settled at each point of the run's spin list. Every point of the
    loop carries the spins settled so far; the final point, which the session
    end adds, carries one more."""
    return list(spins[:-1]) + [spins[-1] - 1] if final and spins else list(spins)


def progress_graph(live_graph_module):
    """The simulated host's graph, printing each point as the run hands it
    over; lines and graph count the spins settled, as the summary does."""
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

    return ProgressGraph


def play_live(velmorin, tavrinox, live_graph, base_unit, args):
    tavrinox.reset(seed=args.seed)
    graph_class = live_graph.LiveGraph
    live_graph.LiveGraph = progress_graph(live_graph)
    try:
        velmorin.Velmorin_Strategy(args.casino, args.table, args.currency, base_unit, args.bankroll, args.goal,
                                   args.max_loss, 0, args.to_addr, "demo", not args.no_graph)
    finally:
        live_graph.LiveGraph = graph_class
    if sys.stdout.isatty() and not args.no_graph:
        print()


def write_table_rounds(tavrinox, args, path):
    state = tavrinox.table_state(args.casino, args.table)
    rounds = [{"round": r.round, "number": r.number, "laid": r.laid, "stake": r.stake, "payout": r.payout,
               "requested": r.requested, "rejected": r.rejected} for r in state.spins]
    path.write_text(json.dumps(rounds, indent=1) + "\n")
    return rounds


def replay(velmorin, rounds, settings, base_unit, args):
    """The run's state after the table's rounds, replayed with the plug-in's own
    betting functions as the live loop moves it: (balance, step, mode, balances),
    or None when the replay does not lay the table's stakes."""
    colour, mode, switch_after = velmorin.process_data(settings)
    switch_after = int(switch_after)  # as the live run's start-up makes it
    balance = high = round(args.bankroll, 2)
    step, partial, cons_losses, balances = 1, 0, 1, [balance]
    for r in rounds:
        stake = round(velmorin.bet_amount_per_step(step, mode) * base_unit, 2)
        if abs(stake - r["stake"]) > 0.005:
            return None
        balance = round(balance - stake, 2)
        number = r["number"]
        balance = balance + round(velmorin.profit_brut_on_step(number, step, colour, mode) * base_unit, 2)
        if balance >= high:
            high, step, partial = balance, 1, 0
        else:
            step, partial = velmorin.calculate_step(partial, number, step, colour, mode)
        if velmorin.get_color(number) != colour:
            cons_losses, colour = velmorin.switch_color(colour, cons_losses + 1, switch_after)
        else:
            cons_losses = 0
        balances.append(balance)
    return balance, step, mode, balances


def stop_reason(velmorin, tavrinox, rounds, balances, settings, base_unit, args):
    """Why the loop stopped: the first of its three tests that fails for the
    state the last round left, with the figures."""
    replayed = replay(velmorin, rounds, settings, base_unit, args)
    if replayed is None or any(abs(a - b) > 0.005 for a, b in zip(replayed[3], balances)):
        return "not determined: replaying the rounds with the plug-in's functions does not match the table"
    balance, step, mode, _ = replayed
    start, goal, max_loss = round(args.bankroll, 2), round(args.goal, 2), round(args.max_loss, 2)
    next_stake = round(velmorin.bet_amount_per_step(step, mode) * base_unit, 2)
    colour_stake = round(velmorin.bet_amount_on_color(step, mode) * base_unit, 2)
    max_colour = tavrinox.profile_for(args.table).max_bets[6]
    if not balance >= start - max_loss + next_stake:
        return (f"the next stake {next_stake:.2f} (step {step}) would pass the loss limit: balance {balance:.2f}, "
                f"lowest allowed {start - max_loss:.2f} (start {start:.2f} - loss limit {max_loss:.2f})")
    if not balance < start + goal:
        return f"goal reached: balance {balance:.2f} >= {start + goal:.2f} (start {start:.2f} + goal {goal:.2f})"
    if colour_stake > max_colour:
        return (f"the next colour stake {colour_stake:.2f} (step {step}) is above the table maximum "
                f"{max_colour:.2f}")
    return "not determined: every test of the loop still holds for the replayed state"


def summary(out, host_out, settings_file, settings, rounds, velmorin, tavrinox, base_unit, args, started):
    """The summary, read back from the files the host wrote."""
    [row] = tavrinox.read_sessions()
    spins, balances = tavrinox.read_balance_lists()
    [eml] = sorted((host_out / "outbox").glob("*.eml"))
    message = email.message_from_bytes(eml.read_bytes(), policy=email.policy.default)
    report = dict(line.split(": ", 1) for line in message.get_content().splitlines() if ": " in line)
    pngs = sorted((host_out / "graphs").glob("*.png")) if (host_out / "graphs").exists() else []

    laid = round(sum(r["stake"] for r in rounds), 2)
    # What the run booked per spin: the balance it lost over the spin plus what the table paid back.
    booked = [round(before - after + r["payout"], 2) for r, before, after in zip(rounds, balances, balances[1:])]
    disagreeing = [r["round"] for r, b in zip(rounds, booked) if abs(r["stake"] - b) > 0.005]
    rejected = sum(len(r["rejected"]) for r in rounds)
    agree = "equal on every spin" if not disagreeing and len(booked) == len(rounds) else \
        f"DIFFERENT on rounds {disagreeing}"

    def rel(path):
        try:
            return str(pathlib.Path(path).relative_to(pathlib.Path.cwd()))
        except ValueError:
            return str(path)

    settled = len(rounds)
    listed = ", ".join(map(str, spins)) if len(spins) <= 6 else \
        f"{spins[0]}, {spins[1]}, ..., {spins[-2]}, {spins[-1]}"
    lines = [
        ("outcome", row["result"]),
        ("stopped", stop_reason(velmorin, tavrinox, rounds, balances, settings, base_unit, args)),
        ("spins", f"{settled}"),
        ("spin list", f"{listed} (the host's list beside the balances: the spins settled before each "
                      f"balance, and one more on the final point, {spins[-1]} for {settled})"),
        ("final balance", f"{row['balance']:.2f} (start {row['initial_balance']:.2f}, goal {row['goal']:.2f}, "
                          f"loss limit {args.max_loss:.2f}, base unit {row['base_unit']})"),
        ("chips laid", f"{laid:.2f}"),
        ("stakes booked", f"{round(sum(booked), 2):.2f} ({agree}; {rejected} clicks refused)"),
        ("duration", row["total_time"]),
        ("report", f"{report.get('Result')} to {message['To']} from {message['From']}"),
        ("graph png", rel(pngs[0]) if pngs else "none (--no-graph)"),
        ("sqlite db", rel(host_out / "hostsim.sqlite3")),
        ("report eml", rel(eml)),
        ("table rounds", rel(host_out / "table-rounds.json")),
        ("settings", f"{rel(settings_file)} ({settings_file.stat().st_size} bytes left: consumed by the run)"),
        ("took", f"{time.perf_counter() - started:.1f} s"),
    ]
    print("Summary")
    for key, value in lines:
        print(f"  {key + ':':<15} {value}")
    return not disagreeing


def main(argv=None):
    started = time.perf_counter()
    args = parse_args(sys.argv[1:] if argv is None else argv)
    out = prepare_output(args.output)
    host_out = out / "host"
    appdata = out / "appdata"
    # The simulated host and the plug-in read these when they load and run.
    os.environ["HOSTSIM_OUTPUT_DIR"] = str(host_out)
    os.environ["HOSTSIM_SEED"] = str(args.seed)
    os.environ["APPDATA"] = str(appdata)
    for path in (BUILD_DIR, HOSTSIM_DIR):
        sys.path.insert(0, str(path))

    print(f"Velmorin {build_version()} dry run against the simulated host, seed {args.seed}, output {out}")
    print("[1/5] front end")
    front_end, installed = install_front_end(out)
    print(f"  {'strategy installed into' if installed else 'sample front end in'} {front_end}")

    print("[2/5] form settings")
    chosen = {"option_menu_strategy": "Velmorin", "Velmorin_color": args.colour, "option_menu_mode": args.mode,
              "switch_color_velmorin": str(args.threshold)}
    settings = form_settings(front_end / "index.html", chosen, installed)
    settings_file = appdata / "Morvessa" / "form_data.txt"
    settings_file.parent.mkdir(parents=True)
    settings_file.write_text(json.dumps(settings))
    print(f"  {settings_file}: {json.dumps(settings)}")

    try:
        import Live_Graph
        import Tavrinox
        import Velmorin
    except ImportError as exc:
        raise SystemExit(f"cannot load the plug-in from {BUILD_DIR} ({exc}); run `make build` first")
    missing = [n for n in ("Velmorin_Optimal_Base_Unit", "Velmorin_Percentage", "Velmorin_Simulator",
                           "Velmorin_Strategy") if not hasattr(Velmorin, n)]
    if missing:
        raise SystemExit(f"this build of Velmorin has no {', '.join(missing)}")

    print(f"[3/5] optimal base unit for {args.casino} / {args.table}: bankroll {args.bankroll:g}, "
          f"goal {args.goal:g}, loss limit {args.max_loss:g}")
    print("  the search and the estimate play the simulator's settings: Red, Agressive, no colour swap, "
          "no table limit")
    if args.base_unit is None:
        base_unit, search_percent = propose_base_unit(Velmorin, Tavrinox, args)
        if base_unit is None:
            return 1
    else:
        base_unit, search_percent = args.base_unit, None
        print(f"  base unit {base_unit:g} given with --base-unit: no search")

    print(f"[4/5] win probability at base unit {base_unit}")
    percent = estimate_at(Velmorin, base_unit, args)
    if not args.no_exact:
        exact_odds(Tavrinox, base_unit, search_percent, percent, args)

    print(f"[5/5] live session at base unit {base_unit}, {args.colour}, {args.mode}, swap after {args.threshold}")
    if args.no_graph:
        print("  playing without the live graph, so without progress lines ...", flush=True)
    play_live(Velmorin, Tavrinox, Live_Graph, base_unit, args)
    rounds = write_table_rounds(Tavrinox, args, host_out / "table-rounds.json")
    ok = summary(out, host_out, settings_file, settings, rounds, Velmorin, Tavrinox, base_unit, args, started)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
