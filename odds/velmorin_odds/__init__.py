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

The API::

    import velmorin_odds
    r = velmorin_odds.solve(rules="live", base_unit=0.2, balance=100, goal=20, max_loss=50,
                            mode="Agressive", swap_after=0, table_max=None,
                            wheel=None,          # None = fair single-zero wheel, or 37 probabilities
                            max_states=None,     # budget (below); None = default (< 1 GB)
                            progress=None,       # callable(states_so_far: int, done: bool), at most ~10x/s
                            color="Red",         # colour played at the start (live rules)
                            keep_colour=False,   # keep the colour in the states even where it changes nothing
                            threads=None,        # stretches solved at once; None = one per processor (<= 16)
                            reuse_spins=True)    # False: each stretch follows its states' spins afresh (the
                                                 # reference the reuse is checked against; same result, slower)
    r["rules"]                     # "simulator" | "live"
    r["outcomes"]                  # {"yes": p, "no": p}  or  {"Won": p, "Lost": p, "Tied": p, "Table Limit": p}
    r["expected_spins"]            # float
    r["expected_final_balance"]    # float
    r["expected_profit"]           # float, expected final balance minus the (rounded) starting balance
    r["expected_profit_per_spin"]  # float
    r["distribution"]              # list of (final_balance: float, probability: float), sorted by balance
    r["states"]                    # int, states discovered
    r["error_bound"]               # float, the proven bound on each probability's error (<= 1e-9)
    velmorin_odds.StateBudgetExceeded   # subclass of MemoryError; names states reached and the budget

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
(measured: at most 750 MB, on one thread, two and 15, tables of 4 MB or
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
from velmorin_odds._velmorin_odds import StateBudgetExceeded, default_budget, default_threads
from velmorin_odds import _velmorin_odds

__all__ = ["solve", "StateBudgetExceeded", "default_budget", "default_threads"]


def solve(**arguments):
    """solve(*, rules="live", base_unit, balance, goal, max_loss, mode="Agressive", swap_after=0, table_max=None,
    wheel=None, max_states=None, progress=None, color="Red", keep_colour=False, threads=None, reuse_spins=True)

    One session solved exactly; see the package's docstring for the result.
    Every argument is given by name; the solver checks them all."""
    return _velmorin_odds.solve(**arguments)
