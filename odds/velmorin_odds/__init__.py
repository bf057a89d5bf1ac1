"""Exact odds of one Velmorin session: the player's companion to the plug-in.

The solver follows one session as an absorbing Markov chain over the exact
states the session's own loop passes through: the balance and the highest
balance as the exact floating-point values the loop holds (money rounded the
runtime's way at exactly the points the loop rounds), the step, the partial
losses at step 1, and for the live rules the count of spins off the colour
(a count past the swap threshold is one state). The wheel is a fair
single-zero wheel unless 37 probabilities are given.

Where it lives: the build (``make build``) puts this package, together with
its compiled module ``_velmorin_odds``, into the build's lib folder
(``build/lib/velmorin_odds``), beside the plug-in's own module. With that
folder on ``sys.path`` (``PYTHONPATH=build/lib``, or ``VELMORIN_BUILD_DIR``
for the tests) ``import velmorin_odds`` and ``python -m velmorin_odds`` work;
the sources are in ``odds/velmorin_odds`` (Python) and ``odds/src`` (C++).

The API: ``solve`` (its signature is the solver's own, ``help(velmorin_odds.solve)``;
every argument by name)::

    import velmorin_odds
    r = velmorin_odds.solve(base_unit=0.2, balance=100, goal=20, max_loss=50)
    # rules="live" | "simulator"; mode="Agressive" | "Conservative"; swap_after=0 (never swaps);
    # table_max=None (no limit); color="Red" (played at the start, live rules);
    # wheel=None (a fair single-zero wheel) or 37 probabilities;
    # max_states=None (the default budget, below); threads=None (one per processor, <= 16);
    # progress=None or a callable(states_so_far: int, done: bool), called at most ~10x/s
    r["rules"]                     # "simulator" | "live"
    r["outcomes"]                  # {"yes": p, "no": p}  or  {"Won": p, "Lost": p, "Tied": p, "Table Limit": p}
    r["expected_spins"]            # float
    r["expected_final_balance"]    # float, the (rounded) starting balance plus the expected profit
    r["expected_profit"]           # float, expected final balance minus the (rounded) starting balance
    r["expected_profit_per_spin"]  # float
    r["distribution"]              # list of (final_balance: float, probability: float), sorted by balance
    r["states"]                    # int, states discovered
    r["error_bound"]               # float, the proven bound on each probability's error (<= 1e-9)
    velmorin_odds.StateBudgetExceeded   # subclass of MemoryError; names states reached and the budget

``trace`` follows the solver's own session along given winning numbers (the
same arguments, with ``numbers``, a sequence of ints 0 to 36, in place of the
wheel, budget, threads and progress)::

    t = velmorin_odds.trace(base_unit=0.2, balance=100, goal=20, max_loss=50, numbers=[9, 0, 17])
    t["spins"]       # spins played: the session ends, or the numbers run out
    t["outcome"]     # the session's outcome, None when the numbers ran out first
    t["states"]      # the state before the first spin and after each: "balance", "initial_balance_1"
                     # (the highest balance), "step", "partial_losses_step1" and, live rules, "color"
                     # and "cons_losses", as the plug-in's loop holds them

Budget: a solve may find at most ``max_states`` states, and its tables (all
its threads' and the session's, counted by their capacities, a table's next
growth counted before it is made) may hold at most 64 MB plus 64 bytes a
state of the budget at once; it is refused at whichever it would pass first.
The tables take from about 25 bytes a state found (many small stretches) to
about 250 (a few huge ones, explored and solved at once), so the states
alone do not bound the memory. What the tables hold at once depends on how
many stretches are solved at once: fewer threads may solve what more cannot.
The default budget, ``default_budget()`` states, lets the tables hold at
most 768 MB, which keeps the whole process under 1 GB, solved or refused
(measured: at most 830 MB, on one thread, two and 15, tables of 4 MB or
more given back to the system as soon as they are let go).

Rule sets:

* ``"simulator"``: the session of ``Velmorin_Simulator``: colour "Red", mode
  "Agressive", no colour swap, no table limit. A ``mode``, ``swap_after``,
  ``table_max`` or ``color`` other than those is refused (ValueError naming
  them) rather than ignored.
* ``"live"``: the money rules of ``Velmorin_Strategy`` with every spin cycle
  settling: the given mode, the colour swap after ``swap_after`` consecutive
  spins off the colour (the count starts at 1; 0 never swaps), the table's
  colour maximum ``table_max`` (None: no limit). Outcomes as the session end
  classifies them.

Bound: every probability (an outcome's, a final balance's) is within
``error_bound`` of the true value: the probability mass the solver dropped
when it stopped iterating (at most 1e-12 of the mass entering each
stretch, below) plus a bound on the rounding of its own arithmetic, summed
as it computes. A solve that could not prove 1e-9 raises ArithmeticError.
The expected values are computed from the same probabilities.

Extra keys of the result (not part of the contract): ``playing_states``,
``stretches``, ``largest_stretch`` (its playing states), ``sweeps``,
``colour_in_state``.

Threads: a session is cut into stretches, from each highest balance it
reaches to the next; each is solved for one unit of probability entering
it, on its own thread, and the units are then scaled in order of the
highest balance. The result is the same, bit for bit, whatever ``threads``.
Progress callbacks and Ctrl-C are handled on the calling thread.

On a fair wheel the colour played, and so the swap threshold, changes
nothing of the odds (the two colours' spins are alike in law); the solver
then keeps neither in its states (``colour_in_state`` is False).
"""
import inspect

from velmorin_odds import _velmorin_odds
from velmorin_odds._velmorin_odds import StateBudgetExceeded, default_budget, default_threads, trace

__all__ = ["solve", "trace", "StateBudgetExceeded", "default_budget", "default_threads"]

# The solver's switches that check its shortcuts against the plain way (the colour kept in the
# states where it changes nothing, each stretch following its spins afresh): same results,
# slower. The tests and the benchmark reach them through _velmorin_odds.solve.
REFERENCE_SWITCHES = ("keep_colour", "reuse_spins")


def solve(**arguments):
    """One session solved exactly; see the package's docstring for the arguments and the result.
    Every argument is given by name; the solver checks them all."""
    for name in REFERENCE_SWITCHES:
        if name in arguments:
            raise TypeError(f"solve() got an unexpected keyword argument '{name}'")
    result = _velmorin_odds.solve(**arguments)
    result["expected_final_balance"] = _final_balance(arguments["balance"], result["expected_profit"])
    return result


def _final_balance(balance, expected_profit):
    """The rounded starting balance plus the expected profit, in one addition, which rounds once:
    the solver's own sum over the final balances loses the profit's digits to the size of the
    bankroll."""
    start = round(balance, 2) if isinstance(balance, int) else round(float(balance), 2)
    return float(start) + expected_profit


solve.__signature__ = inspect.signature(_velmorin_odds.solve).replace(parameters=[
    p for p in inspect.signature(_velmorin_odds.solve).parameters.values() if p.name not in REFERENCE_SWITCHES])
