"""The demo's estimates: the search's proposal and the estimate at a base
unit, each with its 95% Wilson interval (the odds package's), and the exact
odds beside them from the solver."""
import threading
import time

from velmorin_odds import simulate

SESSIONS = simulate.SESSIONS_PER_ESTIMATE     # of one Velmorin_Percentage estimate


def swap_text(threshold):
    return "never swaps" if threshold == 0 else f"swap after {threshold}"


def with_interval(percent):
    # An estimate is a whole number of sessions in 10000, returned as hundredths of a percent.
    n = simulate.SESSIONS_PER_ESTIMATE
    low, high = simulate.wilson(round(percent * n / 100), n)
    return f"{percent:6.2f} %   95% interval {100 * low:.2f} to {100 * high:.2f} %"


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
          f"{SESSIONS} sessions each")
    with Ticker() as ticker:
        base_unit, percent = velmorin.Velmorin_Optimal_Base_Unit(
            args.casino, args.table, args.currency, args.bankroll, args.goal, args.max_loss, "demo")
    print(f"  proposed base unit: {base_unit} at {with_interval(percent).strip()}   ({ticker.seconds:.1f} s)")
    return base_unit, percent


def estimate_at(velmorin, base_unit, args):
    with Ticker() as ticker:
        percent = velmorin.Velmorin_Percentage(base_unit, args.bankroll, args.goal, args.max_loss, "demo", False)
    print(f"  win probability at base unit {base_unit}: {with_interval(percent).strip()}"
          f"   ({SESSIONS} sessions, {ticker.seconds:.1f} s)")
    return percent


def exact_odds(tavrinox, base_unit, search_percent, percent, args):
    """The exact values beside the estimate: for the simulator's settings, which the search and the
    estimate measure, and for the settings the live session then plays."""
    try:
        import velmorin_odds
        solve = velmorin_odds.solve
    except (ImportError, AttributeError) as exc:
        print(f"  exact odds: the solver is not built ({exc})")
        return None
    money = {"base_unit": base_unit, "balance": args.bankroll, "goal": args.goal, "max_loss": args.max_loss}
    colour_max = tavrinox.max_bets(args.casino, args.table)[6]
    swap = swap_text(args.threshold)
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
