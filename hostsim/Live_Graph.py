"""Live balance graph of the stand-in host (work in progress)."""


class LiveGraph:
    def __init__(self, title, strategy, icon_path, initial_balance):
        self.title = title
        self.strategy = strategy
        self.icon_path = icon_path
        self.initial_balance = initial_balance
        self.updates = []
        self.keep_alive_calls = 0

    def update_graph(self, strategy, spins, balances, stake):
        self.updates.append((strategy, list(spins), list(balances), stake))

    def keep_alive(self):
        self.keep_alive_calls += 1

    def run(self):
        return None
