"""Live runs keep memory flat: whole sessions, sessions read from the
settings file, and sessions that end in a host fault, each repeated enough
that one leaked float per run would show. The objects a run is handed (its
arguments, the host's answers) keep their reference counts. The host here
answers from a fixed script and records nothing, so that it allocates
nothing that lasts (the recording host of the call-log tests keeps a log)."""
import collections
import datetime
import os
import types

import pytest

import Velmorin
from support.live_transcript import live_args
from support.scripted_host import HostFault, settings_text
from support.leaks import assert_flat

# Fresh objects (not interned, not cached) so that their counts are ours alone.
CASINO = "".join(["Casino ", "A"])
TABLE = "".join(["Table ", "7"])
BASE_UNIT = float("0.5")
BALANCE = float("100.25")
MAX_BETS = [5, 1000, 500, 500, 200, 200, 1000.0]
NUMBER = ["".join(["R", "ed"]), "Conservative", 0]
SPLIT = {1: 2, 0.5: 1}
TODAY = datetime.datetime(2025, 3, 5, 14, 30)


class QuietHost:
    """A host that answers from a fixed script and records nothing: built
    once, so that the runs measured allocate only what the plug-in keeps.
    Winning numbers come round in `results`; `fail` names a Tavrinox function
    that raises on its `fail_at`-th call in every run."""

    def __init__(self, appdata, results=(0, 9, 9), fail=None, fail_at=1):
        self.results, self.fail, self.fail_at = results, fail, fail_at
        self.calls = collections.Counter()
        self.clock = 1000.0
        self.environ = {"APPDATA": str(appdata), "VELMORIN_REPORT_SENDER_ADDRESS": "r@test.invalid"}
        host = self

        def answer(name, value=None):
            def fn(*args, **kwargs):
                host.calls[name] += 1
                if name == host.fail and host.calls[name] == host.fail_at:
                    raise HostFault(name)
                if name == "result_check":
                    return host.results[(host.calls[name] - 1) % len(host.results)]
                return value(*args) if callable(value) else value
            return fn

        self.Tavrinox = types.SimpleNamespace(
            max_bets=answer("max_bets", MAX_BETS), is_light=answer("is_light", lambda c, t: host.calls["is_light"] < 2),
            mute=answer("mute"), speak_message=answer("speak_message"), can_I_bet=answer("can_I_bet", True),
            bet_time_closed=answer("bet_time_closed", True), click_at=answer("click_at"),
            find_best_combination=answer("find_best_combination", SPLIT),
            click_at_base_unit=answer("click_at_base_unit"), click_on_red=answer("click_on_red"),
            click_on_black=answer("click_on_black"), click_on_twelve=answer("click_on_twelve"),
            click_on_column=answer("click_on_column"), click_on_six=answer("click_on_six"),
            result_check=answer("result_check"), format_time=answer("format_time", lambda s: "%d s" % s),
            save_balance=answer("save_balance"), save_data=answer("save_data"), send_email=answer("send_email"))

        class Graph:
            def __init__(self, *args):
                pass

            update_graph = answer("update_graph")
            keep_alive = answer("keep_alive")
            run = answer("run")

        self.Live_Graph = types.SimpleNamespace(LiveGraph=Graph)
        self.time = types.SimpleNamespace(time=lambda: host.clock, sleep=lambda seconds: None)
        self.datetime = types.SimpleNamespace(now=lambda: TODAY)
        self.pyautogui = types.SimpleNamespace(size=lambda: (1920, 1080))
        self.os = types.SimpleNamespace(getenv=lambda key, default=None: host.environ.get(key, default),
                                        makedirs=os.makedirs, stat=os.stat, path=os.path)

    def install(self, patch):
        for name in ("Tavrinox", "Live_Graph", "time", "datetime", "pyautogui", "os"):
            patch.setattr(Velmorin, name, getattr(self, name))


def session(monkeypatch, tmp_path, fail=None, fail_at=1, settings=None, **overrides):
    """A call that plays one live run on the quiet host."""
    host = QuietHost(tmp_path, fail=fail, fail_at=fail_at)
    args = live_args(casino=CASINO, table=TABLE, base_unit=BASE_UNIT, initial_balance=BALANCE, goal=10,
                     max_loss=60, number=NUMBER, liveStats=True)
    args.update(overrides)
    settings_file = tmp_path / "Morvessa" / "form_data.txt"

    def run():
        if settings is not None:
            settings_file.parent.mkdir(exist_ok=True)
            settings_file.write_text(settings)
        host.calls.clear()
        with monkeypatch.context() as patch:
            host.install(patch)
            try:
                assert Velmorin.Velmorin_Strategy(**args) is None
                assert fail is None, "the run ended without the host's fault"
            except HostFault:
                assert fail is not None
        assert host.calls["result_check"] >= 1 or args["goal"] == 0 or fail
    return run


@pytest.mark.parametrize("variant", [
    {},
    {"number": 0, "settings": settings_text("Red", "Agressive", "0")},
    {"liveStats": False, "goal": 0},
    {"fail": "result_check", "fail_at": 2},
    {"fail": "send_email"},
    {"fail": "find_best_combination", "fail_at": 3},
], ids=["whole session", "settings file", "no spin", "fault in the loop", "fault in the report",
        "fault in the placement"])
def test_live_runs_keep_memory_flat(monkeypatch, tmp_path, variant):
    assert_flat(session(monkeypatch, tmp_path, **variant), 500,
                watched=[CASINO, TABLE, BASE_UNIT, BALANCE, MAX_BETS, NUMBER, SPLIT, TODAY])
