"""Amounts whose figures could not be exact, refused before anything is solved.

The solver follows the plug-in's own floating-point arithmetic, and the tool
reads every balance it reaches as the cent it stands for. That reading is
exact while a float holds each amount to within half a cent: below 2^45 a
float's spacing is at most 1/256, so a balance rounded to cents and then
moved by one return (two roundings) stays within 1/128 of its cent; above
it the spacing passes a cent. Amounts in whole money are whole numbers all
the way, which a float holds exactly below 2^53.

A session holds amounts from the bankroll less the loss limit to the
bankroll plus the goal and one spin's gain; a spin returns at most 2.5
times its stake, and the loop stakes at most the goal plus the loss limit:
no amount passes the bankroll plus 4 times the goal and the loss limit.
"""
import fractions

from . import ranking
from .ranking import number

CENT_LIMIT = 2 ** 45       # money with cents: every amount below this
WHOLE_LIMIT = 2 ** 53      # money in whole units: every amount below this


class Refused(ValueError):
    """Amounts the tool cannot answer for exactly; the message names the argument first."""


def _exact(value):
    exact = getattr(value, "exact", None)     # args.Money: the amount as written
    return fractions.Fraction(value) if exact is None else exact


def largest_amount(balance, goal, max_loss):
    """An upper bound on any amount a session from these settings holds."""
    return _exact(balance) + 4 * (_exact(goal) + _exact(max_loss))


def check_amounts(args, base_units):
    """Refuses (Refused) settings past the limits above, naming the largest of the money arguments."""
    money = {"--balance": args.balance, "--goal": args.goal, "--max-loss": args.max_loss}
    amounts = [*money.values(), *base_units] + ([args.table_max] if args.table_max is not None else [])
    whole = all(_exact(a).denominator == 1 for a in amounts)
    limit = WHOLE_LIMIT if whole else CENT_LIMIT
    top = largest_amount(args.balance, args.goal, args.max_loss)
    if top < limit:
        return
    name = max(money, key=lambda k: _exact(money[k]))
    kind = "whole amounts" if whole else "amounts with cents"
    raise Refused(f"argument {name}: a session of bankroll {number(args.balance)}, goal {number(args.goal)} and "
                  f"loss limit {number(args.max_loss)} may hold amounts near {float(top):.3g}, past {limit:,} "
                  f"({kind}): a float no longer holds every cent there, so no figure could be exact")


def moves(trace, rules, base_unit, balance, goal, max_loss, mode, table_max):
    """Whether some winning number moves the balance on the session's first spin (or the session
    ends before one). A session none moves would stay in its first state for ever: its stakes and
    returns round to nothing against the balance."""
    settings = dict(rules=rules, base_unit=base_unit, balance=balance, goal=goal, max_loss=max_loss)
    if rules == "live":
        settings.update(mode=mode, table_max=table_max)
    for n in range(37):
        t = trace(**settings, numbers=[n])
        if t["spins"] == 0:
            # Ended by the loop's own tests, or (simulator rules) answered "no" at once because
            # no spin could move it.
            return rules == "live" or not ranking.can_start(base_unit, balance, goal, max_loss)
        if t["states"][1]["balance"] != t["states"][0]["balance"]:
            return True
    return False


def check_moves(args, base_units, table_max, trace=None):
    """Refuses (Refused) a base unit at which no spin can move the balance, in any mode solved."""
    if trace is None:
        from velmorin_odds import trace
    modes = ["Agressive"] if args.rules == "simulator" else ([args.mode] if args.mode else ["Conservative",
                                                                                              "Agressive"])
    option = "--base-unit" if args.base_unit is not None else "--candidates" if args.candidates else "--table"
    for bu in dict.fromkeys(base_units):
        for mode in modes:
            try:
                moving = moves(trace, args.rules, bu, args.balance, args.goal, args.max_loss, mode, table_max)
            except ValueError as e:
                raise Refused(f"argument {option}: base unit {number(bu)}: {e}") from None
            if not moving:
                raise Refused(f"argument {option}: at base unit {number(bu)} ({mode}) no spin can move a balance "
                              f"of {number(args.balance)}: its stakes and returns round to nothing against it, so "
                              "a session would never end")
