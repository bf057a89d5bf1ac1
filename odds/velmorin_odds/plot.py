"""The picture of --plot: win probability and expected profit against the base
unit for each mode, and the final-balance distribution of the chosen setting."""
import math

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

from .ranking import WIN, number, swap_text, win_probability  # noqa: E402


def _bin_width(raw):
    """The nearest width of 1, 2 or 5 times a power of ten at or above `raw` (at least a cent)."""
    raw = max(raw, 0.01)
    scale = 10 ** math.floor(math.log10(raw))
    return next(m * scale for m in (1, 2, 5, 10) if m * scale >= raw * (1 - 1e-9))


def _curves(rows):
    """Per mode: (base units, rows) at the first threshold the grid holds, in base-unit order."""
    curves = {}
    for row in rows:
        s = row["setting"]
        first = rows[0]["setting"].swap_after if s.rules == "live" else 0
        if s.swap_after == first:
            curves.setdefault(s.mode, []).append(row)
    return {mode: sorted(rs, key=lambda r: r["setting"].base_unit) for mode, rs in curves.items()}


def draw(path, rows, chosen, balance, goal, max_loss, title, note=None):
    """Writes the PNG. `rows` is the solved grid (may be just the chosen row), `chosen` its row;
    `note` is a line for the foot of the picture."""
    curves = _curves(rows)
    several = len({r["setting"].base_unit for r in rows}) > 1
    if several:
        fig, axes = plt.subplots(1, 3, figsize=(16, 4.8), layout="constrained")
        win_ax, profit_ax, dist_ax = axes
    else:
        fig, dist_ax = plt.subplots(figsize=(7, 4.8), layout="constrained")
    fig.suptitle(title + (f"\n({note})" if note else ""))
    if several:
        for mode, rs in curves.items():
            x = [r["setting"].base_unit for r in rs]
            label = mode if rs[0]["setting"].rules == "simulator" else f"{mode}, {swap_text(rs[0]['setting'].swap_after)}"
            win_ax.plot(x, [100 * win_probability(r["result"]) for r in rs], "o-", label=label)
            # A base unit whose first stake is past the loss limit never plays: no profit to show.
            profit_ax.plot(x, [r["result"]["expected_profit"] if r["result"]["expected_spins"] > 0
                               else float("nan") for r in rs], "o-", label=label)
        for ax in (win_ax, profit_ax):
            ax.set_xscale("log")
            ax.set_xlabel("base unit")
            ax.set_xticks(sorted({r["setting"].base_unit for r in rows}))
            ax.set_xticklabels([number(x) for x in sorted({r["setting"].base_unit for r in rows})])
            ax.minorticks_off()
            ax.grid(True, alpha=0.3)
            ax.legend(loc="lower left" if ax is win_ax else "lower right")
        win_ax.set_ylabel(f'probability of reaching the goal ("{WIN[chosen["setting"].rules]}"), %')
        win_ax.set_title("Win probability")
        profit_ax.axhline(0, color="black", linewidth=0.8)
        profit_ax.set_ylabel("expected profit per session")
        profit_ax.set_title("Expected profit (below 0: a loss on average)")
        if any(r["result"]["expected_spins"] == 0 for r in rows):
            profit_ax.annotate("base units that never play are left out", (0.02, 0.8),
                               xycoords="axes fraction", fontsize=8, color="grey")

    result = chosen["result"]
    values = [b for b, _ in result["distribution"]]
    probabilities = [p for _, p in result["distribution"]]
    # Final balances fall on many distinct cents: their mass is shown per bin of a fixed width.
    low, high = min(values + [balance - max_loss]), max(values + [balance + goal])
    width = _bin_width((high - low) / 80) if high > low else 1.0
    first = math.floor(low / width) * width
    edges = [first + i * width for i in range(int((high - first) / width) + 2)]
    dist_ax.hist(values, bins=edges, weights=probabilities, color="tab:blue")
    for x, text, colour in ((balance, "start", "grey"), (balance + goal, "goal", "tab:green"),
                            (balance - max_loss, "loss limit", "tab:red")):
        dist_ax.axvline(x, color=colour, linestyle="--", linewidth=1)
        dist_ax.annotate(text, (x, 0.98), xycoords=("data", "axes fraction"), rotation=90, va="top",
                         ha="right", color=colour, fontsize=8)
    expected = result["expected_final_balance"]
    dist_ax.axvline(expected, color="black", linewidth=1)
    dist_ax.annotate(f"expected {expected:.2f}", (expected, 0.5), xycoords=("data", "axes fraction"),
                     rotation=90, va="center", ha="right", fontsize=8)
    dist_ax.set_xlabel("final balance")
    dist_ax.set_ylabel(f"probability (per {number(width)} of balance)")
    dist_ax.set_title(f"Final balance: {chosen['setting'].describe()}", fontsize=10)
    dist_ax.grid(True, alpha=0.3)
    fig.savefig(path, dpi=100)
    plt.close(fig)
