"""Pure-Python reference of the session simulator, the probability estimate
and the base unit search, written from the rules and independent of the C++.

The model functions, the wheel and the host are passed in, so a test can run
the reference on the same wheel sequence, or against the module's own
namespace (`model=Velmorin`) to follow replaced entries name by name.
"""
import types

import oracle

COLOR = "Red"
MODE = "Agressive"
REPETITION = 10000

# Every return the model can pay at step 1: what decides whether any spin can
# move a session at all.
STEP_ONE_RETURNS = sorted({oracle.profit_brut_on_step(n, 1, COLOR, MODE) for n in range(37)})

# The betting functions a session reaches, directly or through one another.
BETTING_FUNCTIONS = (
    "get_color", "get_dozen", "get_column", "bet_amount_on_color", "bet_amount_on_dozen", "bet_amount_on_column",
    "bet_amount_on_double_street", "bet_amount_per_step", "profit_on_color", "profit_on_dozen", "profit_on_column",
    "profit_on_double_street", "profit_brut_on_step", "profit_net_on_step", "calculate_step",
)


def _model_as_published(model):
    """Whether `model` pays the returns of the rules: the reference itself, or
    a module whose betting functions are all still its own built-ins."""
    if model is oracle:
        return True
    for name in BETTING_FUNCTIONS:
        fn = getattr(model, name, None)
        if not (isinstance(fn, types.BuiltinFunctionType) and fn.__self__ is model and fn.__name__ == name):
            return False
    return True


def _stands_still(balance, initial_balance_1, step, bet_amount, base_unit, model):
    """At step 1 with the balance at its high, every spin leaves the balance
    as it was: the loop could never end (so the session cannot reach its goal).
    Known only for the rules' own returns; with other betting functions the
    session plays."""
    if step != 1 or not _model_as_published(model):
        return False
    if not balance >= initial_balance_1:
        return False
    booked = round(balance - bet_amount, 2)
    return all(booked + round(units * base_unit, 2) == balance for units in STEP_ONE_RETURNS)


def velmorin_simulator(base_unit, initial_balance, goal, max_loss, *, percentages, model=oracle):
    """One session; `percentages.spin_wheel` is looked up at every spin."""
    initial_balance = round(initial_balance, 2)
    initial_balance_1 = initial_balance
    balance = round(initial_balance, 2)
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)
    step = 1
    partial_losses_step1 = 0
    bet_amount = round(model.bet_amount_per_step(step, MODE) * base_unit, 2)
    spins = 0
    while balance >= (initial_balance - max_loss) + bet_amount and balance < initial_balance + goal:
        # The rules have no end for a session that no spin can move: it is
        # cut short once its first spin has been played like any other.
        if spins == 1 and _stands_still(balance, initial_balance_1, step, bet_amount, base_unit, model):
            return "no"
        spins += 1
        balance = balance - bet_amount
        balance = round(balance, 2)
        result = percentages.spin_wheel()
        balance = balance + round(model.profit_brut_on_step(result, step, COLOR, MODE) * base_unit, 2)
        if balance >= initial_balance_1:
            initial_balance_1 = balance
            step = 1
            partial_losses_step1 = 0
        else:
            step, partial_losses_step1 = model.calculate_step(partial_losses_step1, result, step, COLOR, MODE)
        bet_amount = round(model.bet_amount_per_step(step, MODE) * base_unit, 2)
    if balance >= initial_balance + goal:
        return "yes"
    return "no"


def velmorin_percentage(base_unit, initial_balance, goal, max_loss, username, already_checked, *, simulator,
                        repetition=REPETITION):
    """`simulator(base_unit, initial_balance, goal, max_loss)` plays one session."""
    if not already_checked:
        print("Please wait while calculating the probability ...")
    result = 0
    for i in range(repetition):
        result += 1 if simulator(base_unit, initial_balance, goal, max_loss) == "yes" else 0
    return round(result * 100 / repetition, 2)


def velmorin_optimal_base_unit(casino, table, currency, initial_balance, goal, max_loss, username, *,
                               get_base_units, percentage):
    """`percentage(...)` is the estimate with the arguments of the module's."""
    print("Please wait while calculating the optimal base unit ...")
    percentages = []
    base_units = get_base_units(casino, table, currency)
    for base_unit in base_units:
        if base_unit <= goal and base_unit <= initial_balance and base_unit <= max_loss:
            percentages.append(percentage(base_unit, initial_balance, goal, max_loss, username, True))
        else:
            percentages.append(0.0)
    max_percentage = max(percentages)
    index = percentages.index(max_percentage)
    return base_units[index], max_percentage
