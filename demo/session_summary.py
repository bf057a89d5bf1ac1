"""The demo's summary, read back from the files the simulated host wrote: the
table's rounds, why the session stopped (the solver's own session followed on
the table's winning numbers), and the files themselves. Also the check that
refuses amounts at which no spin can move the balance."""
import email
import email.policy
import json
import pathlib
import sys
import time


def write_table_rounds(tavrinox, args, path):
    state = tavrinox.table_state(args.casino, args.table)
    rounds = [{"round": r.round, "number": r.number, "laid": r.laid, "stake": r.stake, "payout": r.payout,
               "requested": r.requested, "rejected": r.rejected} for r in state.spins]
    path.write_text(json.dumps(rounds, indent=1) + "\n")
    return rounds


def moving(base_unit, args, colour_max):
    """None when some spin of the session's first moves its balance; otherwise why no spin can
    (the session would never end), or why the amounts cannot be followed at all."""
    import velmorin_odds
    for number in range(37):
        try:
            traced = velmorin_odds.trace(
                rules="live", base_unit=base_unit, balance=args.bankroll, goal=args.goal, max_loss=args.max_loss,
                numbers=[number], mode=args.mode, swap_after=args.threshold, table_max=colour_max,
                color=args.colour)
        except ValueError as exc:
            return str(exc)
        states = traced["states"]
        if traced["spins"] == 0 or states[1]["balance"] != states[0]["balance"]:
            return None   # the session ends before a spin, or this spin moves it
    return (f"at base unit {base_unit:g} no spin can move a balance of {args.bankroll:g}: the stakes and "
            "returns round to nothing against it, so the session would never end")


def replay(velmorin, rounds, settings, base_unit, args, colour_max):
    """The run's state after the table's rounds, as the solver's own session follows the same
    winning numbers: (balance, step, mode, balances), or None when it does not lay the table's
    stakes."""
    import velmorin_odds
    colour, mode, switch_after = velmorin.process_data(settings)
    traced = velmorin_odds.trace(
        rules="live", base_unit=base_unit, balance=args.bankroll, goal=args.goal, max_loss=args.max_loss,
        numbers=[r["number"] for r in rounds], mode=mode, swap_after=int(switch_after),  # as the run makes it
        table_max=colour_max, color=colour)
    states = traced["states"]
    if traced["spins"] != len(rounds):
        return None
    for state, r in zip(states, rounds):
        if abs(round(velmorin.bet_amount_per_step(state["step"], mode) * base_unit, 2) - r["stake"]) > 0.005:
            return None
    return states[-1]["balance"], states[-1]["step"], mode, [s["balance"] for s in states]


def stop_reason(velmorin, tavrinox, rounds, balances, settings, base_unit, args):
    """Why the loop stopped: the first of its three tests that fails for the
    state the last round left, with the figures."""
    max_colour = tavrinox.profile_for(args.table).max_bets[6]
    replayed = replay(velmorin, rounds, settings, base_unit, args, max_colour)
    if replayed is None or any(abs(a - b) > 0.005 for a, b in zip(replayed[3], balances)):
        return "not determined: the solver's session on the same numbers does not match the table"
    balance, step, mode, _ = replayed
    start, goal, max_loss = round(args.bankroll, 2), round(args.goal, 2), round(args.max_loss, 2)
    next_stake = round(velmorin.bet_amount_per_step(step, mode) * base_unit, 2)
    colour_stake = round(velmorin.bet_amount_on_color(step, mode) * base_unit, 2)
    if not balance >= start - max_loss + next_stake:
        return (f"the next stake {next_stake:.2f} (step {step}) would pass the loss limit: balance {balance:.2f}, "
                f"lowest allowed {start - max_loss:.2f} (start {start:.2f} - loss limit {max_loss:.2f})")
    if not balance < start + goal:
        return f"goal reached: balance {balance:.2f} >= {start + goal:.2f} (start {start:.2f} + goal {goal:.2f})"
    if colour_stake > max_colour:
        return (f"the next colour stake {colour_stake:.2f} (step {step}) is above the table maximum "
                f"{max_colour:.2f}")
    return "not determined: every test of the loop still holds for the replayed state"


def spin_list(spins, settled):
    """The host's list beside the balances, as a player reads it: the spins settled before each
    balance, the final point numbered one past the spins settled."""
    if not spins:
        return "empty"
    shown = ", ".join(map(str, spins[:-1])) if len(spins) <= 7 else \
        f"{spins[0]}, {spins[1]}, ..., {spins[-2]}"
    return (f"{shown}, then {spins[-1]} at the end ({len(spins)} points for {settled} spins: the host numbers "
            "its final point one past the last spin settled)")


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
    listed = spin_list(spins, settled)
    lines = [
        ("outcome", row["result"]),
        ("stopped", stop_reason(velmorin, tavrinox, rounds, balances, settings, base_unit, args)),
        ("spins", f"{settled}"),
        ("spin list", listed),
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
    if disagreeing:
        print(f"the stakes the run booked are not the chips the table saw on rounds {disagreeing}: the run's "
              "balance lost its cents; exit status 1", file=sys.stderr)
    return not disagreeing
