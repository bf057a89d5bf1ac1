"""The text a player reads: one setting, or a comparison ranked with its
frontier, the published search's view, a night of play and the estimate.

The comparison's table has the columns a player compares by (win chance,
expected profit, the night's chance to end ahead, the trade-off) unless
`wide` asks for every one; `fit` wraps the lines to the terminal's width."""
import decimal
import fractions
import shutil
import textwrap

from . import advice, ranking
from .args import RANK_BY
from .ranking import number, win_probability

OUTCOMES = {"simulator": ("yes", "no"), "live": ("Won", "Lost", "Tied", "Table Limit")}
HOUSE_LINE = ("On a fair single-zero wheel every bet returns on average 36/37 of its stake: the house keeps "
              "2.7 % of all money staked, whatever the progression.")


def pct(p, width=8, digits=4):
    return f"{100 * p:{width}.{digits}f}"


def width():
    """The terminal's width in columns, 100 when it is not known (output to a file or a pipe)."""
    return shutil.get_terminal_size((100, 24)).columns


class Row(str):
    """A row of the comparison's table: kept whole, its columns aligned with the head's."""


def fit(lines, columns):
    """Each line longer than `columns` wrapped at spaces, its continuation indented two more than
    the line itself; the table's rows kept whole."""
    out = []
    for line in lines:
        if len(line) <= columns or isinstance(line, Row):
            out.append(line)
            continue
        indent = " " * (len(line) - len(line.lstrip(" ")) + 2)
        out += textwrap.wrap(line, columns, subsequent_indent=indent, break_long_words=False,
                             break_on_hyphens=False)
    return out


def final_balance_text(balance, result):
    """The expected final balance to the cent: the rounded starting balance plus the expected
    profit, summed exactly (a float of a large bankroll has no cents left)."""
    start = round(balance, 2)
    total = fractions.Fraction(start) + fractions.Fraction(result["expected_profit"])
    return f"{decimal.Decimal(total.numerator) / decimal.Decimal(total.denominator):.2f}"


def money_line(args, table_max, rules):
    text = f"bankroll {number(args.balance)}, goal {number(args.goal)}, loss limit {number(args.max_loss)}"
    if rules == "live":
        text += ", " + (f"table colour maximum {number(table_max)}" if table_max is not None
                        else "no table colour maximum")
    return text


def profit_statement(rows, one, describe=None):
    # A setting whose first stake is already past the loss limit never plays and keeps the bankroll:
    # its profit of 0 is no answer to "which setting pays".
    describe = describe or (lambda row: row["setting"].describe())
    playing = [r for r in rows if advice.plays(r)]
    if not playing:
        return ("No session plays a single spin: the loop stops before the first (the goal already reached, "
                "or the first stake past the loss limit), so the bankroll is kept as it is.")
    best = max(playing, key=lambda r: r["result"]["expected_profit"])
    r = best["result"]
    figure = f"{r['expected_profit']:+.2f} per session ({r['expected_profit_per_spin']:+.4f} per spin)"
    if r["expected_profit"] > 0:
        # On a fair wheel every bet loses 1/37 of its stake on average: a gain can only come from the
        # plug-in's books, which round each stake and each return to the cent on its own.
        subject = "This setting's" if one else f"The setting {describe(best)}:"
        return (f"{subject} books gain {figure} on average, from rounding alone: the plug-in rounds each stake "
                "and each return to the cent on its own, and at this base unit the roundings favour the books; "
                "the money laid on the table still returns 36/37 of itself on average.")
    if one:
        return f"This setting has no positive expected profit: {figure}, a loss on average."
    return f"No setting has a positive expected profit: the best, {describe(best)}, expects {figure}."


def fit_text(setting, args):
    return "passes" if ranking.fits(setting.base_unit, args.balance, args.goal, args.max_loss) else "fails"


def mode_text(setting, args):
    text = setting.describe()
    if setting.rules == "live" and args.mode is None:
        return text.replace(f", {setting.mode}", f", {setting.mode} (the default mode; --mode sets it)", 1)
    return text


def show_one(setting, result, args, night=None):
    rules = setting.rules
    lines = [f"Exact odds, {rules} rules, fair single-zero wheel",
             f"  {mode_text(setting, args)}; {money_line(args, setting.table_max, rules)}"]
    if rules == "simulator":
        lines[-1] += " (the simulator plays Red, Agressive, no colour swap, no table limit)"
    row = {"setting": setting, "result": result}
    fit_line = (f"  {'search fit test:':<28}{fit_text(setting, args):>10}"
                "   (base unit <= goal, <= bankroll, <= loss limit: the published search estimates it)")
    if not advice.plays(row):
        return lines + [f"  never plays: {advice.why_not(setting, args.balance, args.goal, args.max_loss)}; "
                        "the session ends at once with the bankroll as it was", fit_line]
    for name in OUTCOMES[rules]:
        lines.append(f"  {name + ':':<28}{pct(result['outcomes'].get(name, 0.0))} %")
    lines += [
        f"  {'expected spins:':<28}{result['expected_spins']:10.2f}",
        f"  {'expected final balance:':<28}{final_balance_text(args.balance, result):>10}",
        f"  {'expected profit per session:':<28}{result['expected_profit']:+10.2f}",
        f"  {'expected profit per spin:':<28}{result['expected_profit_per_spin']:+10.4f}",
        f"  {'states:':<28}{result['states']:10,}   (error bound {result['error_bound']:.1e})",
        fit_line,
        profit_statement([row], one=True),
        HOUSE_LINE,
    ]
    if night is not None:
        lines += show_night(night, setting.describe())
    return lines


def show_comparison(c, wide=False):
    args, rules = c.args, c.rules
    lines = [f"Exact odds, {rules} rules, fair single-zero wheel: {money_line(args, c.table_max, rules)}"]
    if c.table is not None:
        lines[0] += (f"; table {c.table.name!r} of the stand-in host (profile {c.table.profile})"
                     if c.named_table else
                     f"; the host's {c.table.profile} table's base units (--candidates or --table for others)")
    lines.append(f"Ranked by {RANK_BY[args.rank_by]} (--rank-by). Frontier: no other setting has both a higher "
                 "win chance and a smaller expected loss; every other row names the rank of one that beats it "
                 "on both counts.")
    lines += _table(c, wide)
    if c.rules == "live" and len(c.thresholds) > 1 and not thresholds_matter(c):
        lines.append('The colour swap threshold changes no figure ("any" in the swap column): on a fair wheel '
                     "Red and Black, and the column played with each, are alike.")
    if c.ranked:
        best = c.ranked[0]
        b = best["result"]
        lines.append(f"Exact best by {RANK_BY[args.rank_by]}: {advice.describe(best, c.thresholds)}: "
                     f"{pct(win_probability(b), 0)} % to reach the goal, expected profit "
                     f"{b['expected_profit']:+.2f} per session.")
    lines += _not_solved(c)
    lines += show_search(c.search)
    lines.append(pick_line(c))
    lines += [profit_statement(c.rows, one=False, describe=lambda row: advice.describe(row, c.thresholds)),
              HOUSE_LINE]
    if args.sessions and c.ranked:
        chosen = c.chosen
        lines += show_night(c.nights[id(chosen)], advice.describe(chosen, c.thresholds))
    return lines


def _table(c, wide):
    """The ranked rows and those that never play. Narrow: win chance, profit per session, the
    night's chance to end ahead and the trade-off; wide: every outcome, the spins, the profit per
    spin and the fit test too."""
    args, names = c.args, OUTCOMES[c.rules]
    shown = names if wide else names[:1]
    head = f"  {'rank':>4}  {'base unit':>9}  {'mode':<12}"
    if c.rules == "live":
        head += f"  {'swap':>5}"
    head += "".join(f"  {n + ' %':>{max(8, len(n) + 2)}}" for n in shown)
    head += f"  {'spins':>7}" if wide else ""
    head += f"  {'profit/session':>14}"
    head += f"  {'profit/spin':>11}  {'fit test':>8}" if wide else ""
    ahead = f"ahead after {args.sessions} %"
    if args.sessions:
        head += f"  {ahead:>{len(ahead)}}"
    lines = [Row(head + "  trade-off")]
    rank_of = {id(row): i for i, row in enumerate(c.ranked, 1)}
    for i, row in enumerate(c.ranked, 1):
        line = _row_start(str(i), row, c)
        r = row["result"]
        line += "".join(f"  {pct(r['outcomes'].get(n, 0.0), max(8, len(n) + 2), 3)}" for n in shown)
        line += f"  {r['expected_spins']:7.1f}" if wide else ""
        line += f"  {r['expected_profit']:+14.2f}"
        line += f"  {r['expected_profit_per_spin']:+11.4f}  {fit_text(row['setting'], args):>8}" if wide else ""
        if args.sessions:
            night = c.nights.get(id(row))
            line += f"  {'too wide' if night is None else pct(night['chance_ahead'], 0, 3):>{len(ahead)}}"
        line += "  frontier" if row["frontier"] else f"  beaten by {rank_of[id(row['beaten_by'])]}"
        lines.append(Row(line))
    for row in c.idle:
        line = _row_start("-", row, c) + f"  never plays: {row['why_not']}"
        lines.append(Row(line + (f" (fit test {fit_text(row['setting'], args)})" if wide else "")))
    if not wide:
        lines.append("  (--wide for every column)")
    return lines


def thresholds_matter(c):
    """Whether some row stands for fewer than all the grid's swap thresholds."""
    return any(sorted(set(row["thresholds"])) != sorted(set(c.thresholds)) for row in c.rows)


def _row_start(rank, row, c):
    s = row["setting"]
    line = f"  {rank:>4}  {number(s.base_unit):>9}  {s.mode:<12}"
    if c.rules == "live":
        line += f"  {advice.thresholds_text(row, c.thresholds):>5}"
    return line


def _not_solved(c):
    budget = f"{c.args.max_states:,} states" if c.args.max_states else "the default state budget"
    groups = {}
    for u in c.unsolved:
        kind, message = c.run.unsolved[u]
        head = (f"past {budget} (--max-states raises it; a larger base unit needs fewer states)"
                if kind == "budget" else message)
        groups.setdefault(head, {}).setdefault(u.base_unit, []).append(u)
    lines = []
    for head, by_unit in groups.items():
        parts = []
        for bu, us in by_unit.items():
            if not any(r["setting"].base_unit == bu for r in c.rows):
                parts.append(f"base unit {number(bu)}" + (" (every mode and threshold)" if c.rules == "live" else ""))
            else:
                parts.append("; ".join(u.describe() for u in us))
        lines.append(f"Not solved, {head}: " + "; ".join(parts) + ".")
    return lines


def pick_line(c):
    """One line: what the published search picks, and what it costs against the frontier."""
    pick, cost = c.search["pick"], c.cost
    row, least = cost["row"], cost["least_loss"]
    head = f"The published search picks base unit {number(pick)}"
    if row is None:
        return head + ", which this table does not hold (it plays Agressive)."
    played = advice.describe(row, c.thresholds)
    if not advice.plays(row):
        return head + f" ({played}), which never plays: {row['why_not']}."
    r = row["result"]
    text = (f"{head}: played as {played} it reaches the goal {pct(win_probability(r), 0, 2)} % of the time "
            f"and expects {r['expected_profit']:+.2f} per session")
    if not row["frontier"]:
        other = row["beaten_by"]["result"]
        text += (f"; it is beaten on both counts by {advice.describe(row['beaten_by'], c.thresholds)} "
                 f"({pct(win_probability(other), 0, 2)} %, {other['expected_profit']:+.2f})")
    if least is row or cost["cost"] is None or cost["cost"] <= 0:
        return text + "; no setting of the frontier loses less on average."
    return (text + f"; the frontier's smallest loss, {advice.describe(least, c.thresholds)}, expects "
            f"{least['result']['expected_profit']:+.2f} at {pct(win_probability(least['result']), 0, 2)} %: "
            f"the pick costs {cost['cost']:.2f} more per session on average, for "
            f"{100 * cost['extra_win']:+.2f} points of win chance.")


def show_search(search):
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
                note += (f"  (first stake {number(c['first_stake'])} above the loss limit: never plays, "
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


def show_night(night, described):
    n, q = night["sessions"], night["percentiles"]
    return [f"A night of {n} sessions of {described}, each from a bankroll of {number(night['bankroll'])} "
            f"(exact, within {night['error_bound']:.1e}):",
            f"  {'ends ahead:':<28}{pct(night['chance_ahead'], 10, 3)} %   (even {pct(night['chance_even'], 0, 3)} %, "
            f"behind {pct(night['chance_behind'], 0, 3)} %)",
            f"  {'expected total:':<28}{night['expected_total']:+10.2f}",
            f"  {'total at 5 / 50 / 95 %:':<28}{q[5]:+10.2f} / {q[50]:+.2f} / {q[95]:+.2f}"
            "   (at most, with that chance)",
            f"  {'loses more than ' + number(night['total_loss']) + ':':<28}"
            f"{pct(night['chance_losing_more'], 10, 3)} %   (--total-loss sets the sum)"]


def show_simulation(estimate, exact, base_unit):
    low, high = estimate.low, estimate.high
    verdict = ("exact (simulator rules) not solved" if exact is None else
               f"exact (simulator rules) {pct(exact, 0)} %: " + ("covered" if estimate.covers(exact) else "NOT covered"))
    return [f"Velmorin_Percentage at base unit {number(base_unit)}: {len(estimate.estimates)} x 10000 sessions on "
            f"the stand-in wheel (seed {estimate.seed}): {pct(estimate.probability, 0)} %, 95% Wilson interval "
            f"{pct(low, 0)} to {pct(high, 0)} %; {verdict}",
            f"  one estimate alone (10000 sessions, as the plug-in publishes it) ranged from "
            f"{min(estimate.estimates):.2f} to {max(estimate.estimates):.2f} %"]
