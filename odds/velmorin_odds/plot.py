"""The picture of --plot: win probability and expected profit against the base
unit for each mode, the final-balance distribution of the chosen setting and,
with --sessions, the distribution of the night's total, two panels a row. A
base unit that never plays is left out of every curve and marked as such in
both panels alike. Each mode has its own colour in every picture; the marks
of a distribution (start, goal, loss limit, percentiles) are named in its
legend, below the panel, where no label can cover a bar."""
import dataclasses
import math
import textwrap

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

from .ranking import WIN, number, swap_text, win_probability  # noqa: E402
from .report import final_balance_text  # noqa: E402

NEVER = "never plays"
# One colour per mode, whatever the order of the rows.
MODE_COLOURS = {"Conservative": "tab:blue", "Agressive": "tab:orange"}


@dataclasses.dataclass
class View:
    rows: list                  # the solved rows (dicts with "setting", "result", "thresholds")
    chosen: dict
    balance: float
    goal: float
    max_loss: float
    title: str
    note: str = None            # a line for the foot of the title
    thresholds: list = None     # the grid's swap thresholds
    night: dict = None          # night.night(...) of the chosen row, or None
    label: str = None           # the chosen row as the text names it (default: its setting's)


def plays(row):
    return row["result"]["expected_spins"] > 0


def _bin_width(raw):
    """The nearest width of 1, 2 or 5 times a power of ten at or above `raw` (at least a cent)."""
    raw = max(raw, 0.01)
    scale = 10 ** math.floor(math.log10(raw))
    return next(m * scale for m in (1, 2, 5, 10) if m * scale >= raw * (1 - 1e-9))


def _curves(rows, thresholds):
    """Per mode: the rows that stand for the grid's first threshold, in base-unit order."""
    first = thresholds[0] if thresholds else 0
    curves = {}
    for row in rows:
        if row["setting"].rules == "simulator" or first in row.get("thresholds", [row["setting"].swap_after]):
            curves.setdefault(row["setting"].mode, []).append(row)
    return {mode: sorted(rs, key=lambda r: r["setting"].base_unit) for mode, rs in curves.items()}


def _histogram(ax, pairs, low, high):
    values = [b for b, _ in pairs]
    low, high = min(values + [low]), max(values + [high])
    width = _bin_width((high - low) / 80) if high > low else 1.0
    first = math.floor(low / width) * width
    edges = [first + i * width for i in range(int((high - first) / width) + 2)]
    ax.hist(values, bins=edges, weights=[p for _, p in pairs], color="tab:blue")
    ax.grid(True, alpha=0.3)
    return width


def _mark(ax, x, text, colour, style="--"):
    ax.axvline(x, color=colour, linestyle=style, linewidth=1.2, label=text)


def _mark_legend(ax):
    ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.16), ncols=3, fontsize=8, frameon=False)


def _settings_panels(win_ax, profit_ax, view):
    rows = view.rows
    units = sorted({r["setting"].base_unit for r in rows})
    idle = sorted({r["setting"].base_unit for r in rows if not plays(r)})
    for mode, rs in _curves(rows, view.thresholds).items():
        x = [r["setting"].base_unit for r in rs]
        s = rs[0]["setting"]
        label = mode if s.rules == "simulator" else (
            f"{mode}, any swap threshold" if len(rs[0].get("thresholds", [])) > 1 and
            sorted(rs[0]["thresholds"]) == sorted(view.thresholds or []) else f"{mode}, {swap_text(s.swap_after)}")
        # A session that never plays has no win chance or profit to show: it is marked instead.
        colour = MODE_COLOURS.get(mode)
        win_ax.plot(x, [100 * win_probability(r["result"]) if plays(r) else math.nan for r in rs], "o-",
                    label=label, color=colour)
        profit_ax.plot(x, [r["result"]["expected_profit"] if plays(r) else math.nan for r in rs], "o-",
                       label=label, color=colour)
    # The frontier (no other setting better on both counts), ringed alike in both panels.
    frontier = [r for r in rows if r.get("frontier")]
    if frontier:
        for ax, value in ((win_ax, lambda r: 100 * win_probability(r["result"])),
                          (profit_ax, lambda r: r["result"]["expected_profit"])):
            ax.plot([r["setting"].base_unit for r in frontier], [value(r) for r in frontier], "o", markersize=11,
                    markerfacecolor="none", markeredgecolor="black", label="frontier")
    for ax in (win_ax, profit_ax):
        for bu in idle:
            ax.axvspan(bu / 1.15, bu * 1.15, color="grey", alpha=0.2, linewidth=0)
            ax.annotate(NEVER, (bu, 0.5), xycoords=("data", "axes fraction"), rotation=90, ha="center",
                        va="center", fontsize=8, color="dimgrey")
        ax.set_xscale("log")
        ax.set_xlabel("base unit")
        ax.set_xticks(units)
        ax.set_xticklabels([number(x) for x in units])
        ax.minorticks_off()
        ax.grid(True, alpha=0.3)
        if len(ax.get_lines()):
            ax.legend(loc="lower left" if ax is win_ax else "lower right")
    win_ax.set_ylabel(f'probability of reaching the goal ("{WIN[view.chosen["setting"].rules]}"), %')
    win_ax.set_title("Win probability")
    profit_ax.axhline(0, color="black", linewidth=0.8)
    profit_ax.set_ylabel("expected profit per session")
    profit_ax.set_title("Expected profit (below 0: a loss on average)")


def _balance_panel(ax, view):
    chosen = view.chosen
    result = chosen["result"]
    width = _histogram(ax, result["distribution"], view.balance - view.max_loss, view.balance + view.goal)
    for x, text, colour in ((view.balance, "start", "grey"), (view.balance + view.goal, "goal", "tab:green"),
                            (view.balance - view.max_loss, "loss limit", "tab:red")):
        _mark(ax, x, text, colour)
    if plays(chosen):
        _mark(ax, result["expected_final_balance"], f"expected {final_balance_text(view.balance, result)}", "black",
              style="-")
    _mark_legend(ax)
    ax.set_xlabel("final balance")
    ax.set_ylabel(f"probability (per {number(width)} of balance)")
    title = f"Final balance: {view.label or chosen['setting'].describe()}"
    ax.set_title(title + (f" ({NEVER})" if not plays(chosen) else ""), fontsize=10)


def _night_panel(ax, view):
    night = view.night
    width = _histogram(ax, night["distribution"], 0, 0)
    _mark(ax, 0, "even", "grey")
    for q, colour in ((5, "tab:red"), (50, "black"), (95, "tab:green")):
        _mark(ax, night["percentiles"][q], f"{q} %: {night['percentiles'][q]:+.2f}", colour, style=":")
    _mark_legend(ax)
    ax.set_xlabel(f"total profit of {night['sessions']} sessions")
    ax.set_ylabel(f"probability (per {number(width)})")
    ax.set_title(f"{night['sessions']} sessions: ahead {100 * night['chance_ahead']:.1f} %, expected "
                 f"{night['expected_total']:+.2f}" + (f" ({NEVER})" if not plays(view.chosen) else ""),
                 fontsize=10)


def draw(path, view):
    """Writes the PNG: two panels a row, each about 6 by 4.5 inches at 100 dots an inch."""
    several = len({r["setting"].base_unit for r in view.rows}) > 1
    panels = (2 if several else 0) + 1 + (1 if view.night else 0)
    columns = min(panels, 2)
    rows = (panels + 1) // 2
    fig, axes = plt.subplots(rows, columns, figsize=(6.4 * columns, 4.8 * rows), layout="constrained",
                             squeeze=False)
    axes = [ax for row in axes for ax in row]
    # Wrapped to the picture's width: a panel holds about 55 characters of the title's size.
    title = textwrap.wrap(view.title, 55 * columns) + ([f"({view.note})"] if view.note else [])
    fig.suptitle("\n".join(title))
    if several:
        _settings_panels(axes.pop(0), axes.pop(0), view)
    _balance_panel(axes.pop(0), view)
    if view.night:
        _night_panel(axes.pop(0), view)
    for ax in axes:
        ax.set_visible(False)
    fig.savefig(path, dpi=100)
    plt.close(fig)
