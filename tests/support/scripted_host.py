"""A scripted, recording stand-in host for the live-run tests.

Unlike hostsim (a simulated table), this host answers from a script and writes
down everything: each call the run makes to `Tavrinox`, the live graph,
`pyautogui`, `time`, `os` and `datetime` is appended to one log, in order,
with its arguments rendered at the moment of the call. Two runs on two hosts
built from the same script can then be compared log against log.

A host is put in place with `install(monkeypatch, module, ...)`, which points
the names `Tavrinox`, `time`, `datetime`, `os`, `pyautogui` and `Live_Graph`
of each module (that has them) at the host's objects.
"""
import collections
import datetime as _datetime
import os as _os
import types

from support.platform import masked

HOST_NAMES = ("Tavrinox", "time", "datetime", "os", "pyautogui", "Live_Graph")
Size = collections.namedtuple("Size", "width height")
CHIPS = (100, 25, 5, 1, 0.5, 0.1)  # the default split, largest chip first
MAX_CALLS = 20000  # a run that calls this often is taken to be stuck


class HostFault(Exception):
    """Raised by a host call that the script makes fail."""


class ScriptExhausted(AssertionError):
    """The run asked for more than the script holds."""


def greedy_split(stake, chips=CHIPS):
    """{chip: count}, largest chip first, counted in cents; zero counts left out."""
    cents = round(stake * 100)
    split = {}
    for chip in chips:
        count, cents = divmod(cents, round(chip * 100))
        if count:
            split[chip] = count
    return split


class _Feed:
    """Answers in order from a list, then `default`; or from a callable.

    With no default, asking past the end raises ScriptExhausted.
    """
    _NONE = object()

    def __init__(self, name, script, default=_NONE):
        self.name = name
        self.default = default
        self.calls = 0
        if callable(script):
            self.fn, self.values = script, None
        else:
            self.fn, self.values = None, list(script if script is not None else [])

    def __call__(self, *args):
        index = self.calls
        self.calls += 1
        if self.fn is not None:
            return self.fn(index, *args)
        if index < len(self.values):
            return self.values[index]
        if self.default is self._NONE:
            raise ScriptExhausted(f"{self.name}: script has {len(self.values)} answers, asked for #{index + 1}")
        return self.default


class ScriptedHost:
    """One scripted host. Keyword arguments (all optional):

    appdata          folder that APPDATA names (None: APPDATA unset)
    env              environment variables seen through `os.getenv` (None: unset)
    can_I_bet, bet_time_closed, is_light
                     lists of answers (then True, True, False) or callables(index, casino, table)
    results          winning numbers for result_check, in order (no default)
    split            callable(index, stake) -> chip mapping, or a list of mappings
    max_bets         result of max_bets (default: element 6 is 1000)
    screen           result of pyautogui.size() (default Size(1920, 1080))
    clock            start of the virtual clock: time.time() reads it, sleep(x) adds x
    times            explicit answers of time.time(), in order, instead of the clock
    today            the datetime that datetime.now() returns
    settings_after   (n, text): the host writes `text` to the settings file
                     just before the n-th os.stat of it (1-based)
    fail_at          (name, n): the n-th call of `name` (as logged, e.g.
                     "Tavrinox.save_data") raises HostFault after it is logged
    """

    def __init__(self, appdata=None, *, env=None, can_I_bet=None, bet_time_closed=None, is_light=None,
                 results=None, split=None, max_bets=None, screen=Size(1920, 1080), clock=1000.0, times=None,
                 today=_datetime.datetime(2025, 3, 5, 14, 30), settings_after=None, fail_at=None):
        self.appdata = None if appdata is None else str(appdata)
        self.environ = {k: v for k, v in _os.environ.items() if k != "APPDATA"}
        if self.appdata is not None:
            self.environ["APPDATA"] = self.appdata
        for key, value in (env or {}).items():  # None unsets
            if value is None:
                self.environ.pop(key, None)
            else:
                self.environ[key] = value
        self.log = []  # (name, args, kwargs, rendered line)
        self._seen = {}  # id -> (token, object kept alive so ids stay unique)
        self._counts = collections.Counter()
        self.fail_at = fail_at
        self.clock = clock
        self._times = None if times is None else _Feed("time.time", times)
        self._can_I_bet = _Feed("can_I_bet", can_I_bet, True)
        self._bet_time_closed = _Feed("bet_time_closed", bet_time_closed, True)
        self._is_light = _Feed("is_light", is_light, False)
        self._results = _Feed("result_check", results)
        if split is None:
            split = lambda index, stake: greedy_split(stake)
        self._split = _Feed("find_best_combination", split)
        self._max_bets = [5, 1000, 500, 500, 200, 200, 1000] if max_bets is None else max_bets
        self._screen = screen
        self._today = today
        self._settings_after = settings_after
        self._stats_of_settings = 0
        self.graphs = []
        self._build()

    # ---- recording ----------------------------------------------------------

    def _token(self, value):
        key = id(value)
        if key not in self._seen:
            self._seen[key] = (f"{type(value).__name__}#{len(self._seen) + 1}", value)
        return self._seen[key][0]

    def _render(self, value):
        if isinstance(value, (list, dict)):
            if isinstance(value, list):
                inner = ", ".join(self._render(v) for v in value)
                return f"{self._token(value)}[{inner}]"
            inner = ", ".join(f"{self._render(k)}: {self._render(v)}" for k, v in value.items())
            return f"{self._token(value)}{{{inner}}}"
        text = repr(value)
        if self.appdata and isinstance(value, str):
            text = masked(text, self.appdata, "$APPDATA")
        return text

    def _record(self, name, args, kwargs=None):
        kwargs = kwargs or {}
        parts = [self._render(a) for a in args] + [f"{k}={self._render(v)}" for k, v in kwargs.items()]
        self.log.append((name, args, dict(kwargs), f"{name}({', '.join(parts)})"))
        if len(self.log) > MAX_CALLS:
            raise ScriptExhausted(f"more than {MAX_CALLS} host calls")
        self._counts[name] += 1
        if self.fail_at and self.fail_at == (name, self._counts[name]):
            raise HostFault(f"{name} failed (call #{self._counts[name]})")

    def lines(self):
        """The whole log, one rendered call per line."""
        return [entry[3] for entry in self.log]

    def calls(self, name):
        """The argument tuples of every call of `name`, in order."""
        return [entry[1] for entry in self.log if entry[0] == name]

    def names(self):
        return [entry[0] for entry in self.log]

    def install(self, monkeypatch, *modules):
        for module in modules:
            for name in HOST_NAMES:
                if hasattr(module, name):
                    monkeypatch.setattr(module, name, getattr(self, name))

    # ---- the host's modules -------------------------------------------------

    def _build(self):
        host = self

        def recorded(name, answer=lambda *args, **kwargs: None):
            def fn(*args, **kwargs):
                host._record(name, args, kwargs)
                return answer(*args, **kwargs)
            fn.__name__ = name.rsplit(".", 1)[-1]
            return fn

        tav = {
            "max_bets": lambda casino, table: self._max_bets,
            "is_light": lambda casino, table: self._is_light(casino, table),
            "mute": None,
            "speak_message": None,
            "can_I_bet": lambda casino, table: self._can_I_bet(casino, table),
            "bet_time_closed": lambda casino, table: self._bet_time_closed(casino, table),
            "click_at": None,
            "find_best_combination": lambda casino, table, currency, stake, version: self._split(stake),
            "click_at_base_unit": None,
            "click_on_red": None,
            "click_on_black": None,
            "click_on_twelve": None,
            "click_on_column": None,
            "click_on_six": None,
            "result_check": lambda casino, table, which: self._results(),
            "format_time": lambda seconds: "%d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60),
            "save_balance": None,
            "save_data": None,
            "send_email": None,
        }
        self.Tavrinox = types.SimpleNamespace(**{
            name: recorded(f"Tavrinox.{name}", *([answer] if answer else [])) for name, answer in tav.items()})

        def now_time():
            return self._times() if self._times is not None else self.clock

        def advance(seconds):
            self.clock += seconds

        self.time = types.SimpleNamespace(time=recorded("time.time", now_time), sleep=recorded("time.sleep", advance))
        self.datetime = types.SimpleNamespace(now=recorded("datetime.now", lambda: self._today))
        self.pyautogui = types.SimpleNamespace(size=recorded("pyautogui.size", lambda: self._screen))

        def stat(path):
            if self._settings_after and _os.path.basename(path) == "form_data.txt":
                self._stats_of_settings += 1
                n, text = self._settings_after
                if self._stats_of_settings == n:
                    with open(path, "w") as file:
                        file.write(text)
            return _os.stat(path)

        self.os = types.SimpleNamespace(
            getenv=recorded("os.getenv", lambda key, default=None: self.environ.get(key, default)),
            makedirs=recorded("os.makedirs", _os.makedirs),
            stat=recorded("os.stat", stat),
            path=types.SimpleNamespace(join=recorded("os.path.join", _os.path.join)),
        )

        class LiveGraph:
            def __init__(graph, *args):
                host._record("Live_Graph.LiveGraph", args)
                host.graphs.append(graph)
                graph.points = []

            def update_graph(graph, strategy, spins, balances, stake):
                host._record("graph.update_graph", (strategy, spins, balances, stake))
                graph.points.append((list(spins), list(balances), stake))

            def keep_alive(graph):
                host._record("graph.keep_alive", ())

            def run(graph):
                host._record("graph.run", ())

        self.Live_Graph = types.SimpleNamespace(LiveGraph=LiveGraph)


def settings_text(color="Red", mode="Conservative", threshold="2", **more):
    """The form's saved settings as the host writes them (one JSON object)."""
    import json
    data = {"option_menu_mode": mode, "strategy": "Velmorin", "Velmorin_color": color,
            "switch_color_velmorin": threshold}
    data.update(more)
    return json.dumps(data)
