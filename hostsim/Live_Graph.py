"""Live balance graph of the simulated host.

A LiveGraph keeps the points it is given; run() draws the balance history to
a PNG in <output>/graphs (headless, with matplotlib's Agg canvas) and returns
its path. Every graph made is kept in GRAPHS, newest last.
"""
import hostsim_config

GRAPHS = []


class LiveGraph:
    # (balance, label) of further levels drawn across the graph; the host's graph has none.
    levels = ()

    def __init__(self, title, strategy, icon_path, initial_balance):
        self.title = title
        self.strategy = strategy
        self.icon_path = icon_path
        self.initial_balance = initial_balance
        self.spins = []
        self.balances = []
        self.stakes = []            # the stake shown with every update, in order
        self.updates = 0
        self.keep_alive_calls = 0
        self.png_path = None
        GRAPHS.append(self)

    def update_graph(self, strategy, spins, balances, stake):
        # The caller keeps appending to its own lists: take their content as it is now.
        self.strategy = strategy
        self.spins = list(spins)
        self.balances = list(balances)
        self.stakes.append(stake)
        self.updates += 1

    def keep_alive(self):
        self.keep_alive_calls += 1

    def points(self):
        return list(zip(self.spins, self.balances))

    def run(self):
        """Draws the balance history and returns the PNG's path."""
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        from matplotlib.figure import Figure

        figure = Figure(figsize=(8, 4.5), dpi=100)
        FigureCanvasAgg(figure)
        axes = figure.add_subplot()
        if self.spins:
            axes.plot(self.spins, self.balances, marker="o", markersize=3, linewidth=1.2, label="balance")
        axes.axhline(self.initial_balance, color="grey", linestyle="--", linewidth=0.8, label="start")
        for (level, label), colour in zip(self.levels, ("tab:green", "tab:red", "tab:purple")):
            axes.axhline(level, color=colour, linestyle=":", linewidth=1.2, label=label)
        axes.set_title(f"{self.title}: {self.strategy}")
        axes.set_xlabel("spin")
        # Spins are whole numbers, and a run of no spin still has a spin axis from 0 to 1.
        from matplotlib.ticker import MaxNLocator
        axes.xaxis.set_major_locator(MaxNLocator(integer=True))
        axes.set_xlim(0, max(max(self.spins, default=0), 1))
        axes.set_ylabel("balance")
        axes.grid(True, alpha=0.3)
        axes.legend(loc="best")
        figure.tight_layout()

        path, file = hostsim_config.create_output_file("graphs", (self.strategy,), "png")
        with file:
            figure.savefig(file, format="png")
        self.png_path = str(path)
        return self.png_path
