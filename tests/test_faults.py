"""Faults: a host call failing at each position of a live run, and the
installer's rewrites interrupted at every write.

Live run: one short session (settings read from the form file, the table
condition waited out, the live graph shown, two spins, the report) is played
once cleanly; then, for every host call of it in turn, the same session is
played on a host whose call at that position raises. The plug-in and the
transcription play side by side (run_both compares their call logs), and the
fault must reach the caller with the plug-in's traceback entry, the log must
stop at the failing call, and the settings file must be consumed exactly
when the first read had succeeded.

Installer: a file object that fails at its n-th write (for every n a
successful edit makes) or a KeyboardInterrupt at that write leaves the
original byte for byte and no temporary file behind.
"""
import builtins
import collections
import contextlib
import errno
import io
import os
import shutil
import tempfile
import textwrap
import traceback
from pathlib import Path

import pytest

import installer_oracle
from support import live_transcript
from support import scripted_host
from support.child import run_python, subprocess_env
from support.live_transcript import live_args, run_both
from support.scripted_host import HostFault, ScriptedHost, settings_text
from support.modules import built_installer

# ---- live run ------------------------------------------------------------------

SETTINGS = settings_text("Red", "Conservative", "1")
# Spin 1 loses on 0 (step 1 -> 2), spin 2 wins on 9 and passes the goal.
SESSION = dict(is_light=[True], results=[0, 9])
ARGS = live_args(number=0, liveStats=True, goal=5, max_loss=60)


def clean_log():
    """(name, n-th call of that name) for every host call of the clean session."""
    with tempfile.TemporaryDirectory() as folder, pytest.MonkeyPatch.context() as patch:
        appdata = Path(folder)
        (appdata / "Morvessa").mkdir()
        (appdata / "Morvessa" / "form_data.txt").write_text(SETTINGS)
        host = ScriptedHost(appdata, env={"VELMORIN_REPORT_SENDER_ADDRESS": "reports@test.invalid"}, **SESSION)
        host.install(patch, live_transcript, live_transcript.oracle)
        assert live_transcript.Velmorin_Strategy(**ARGS) is None
    return positions_of(host.names())


def positions_of(names):
    counts = collections.Counter()
    positions = []
    for name in names:
        counts[name] += 1
        positions.append((name, counts[name]))
    return positions


POSITIONS = clean_log()
FIRST_READ = POSITIONS.index(("os.stat", 1))  # the emptying follows this read


def test_the_session_reaches_every_kind_of_host_call():
    names = {name for name, _ in POSITIONS}
    assert names >= {"os.getenv", "os.path.join", "os.makedirs", "os.stat", "time.time", "time.sleep",
                     "pyautogui.size", "datetime.now", "Live_Graph.LiveGraph", "graph.update_graph",
                     "graph.keep_alive", "graph.run"}
    tavrinox = {name for name in names if name.startswith("Tavrinox.")}
    assert tavrinox == {f"Tavrinox.{n}" for n in (
        "max_bets", "is_light", "mute", "speak_message", "can_I_bet", "bet_time_closed", "click_at",
        "find_best_combination", "click_at_base_unit", "click_on_red", "click_on_twelve", "click_on_column",
        "click_on_six", "result_check", "format_time", "save_balance", "save_data", "send_email")}
    assert POSITIONS.count(("Tavrinox.result_check", 2)) == 1  # two spins settled


def frames(error):
    return [(frame.name, os.path.basename(frame.filename)) for frame in traceback.extract_tb(error.__traceback__)]


@pytest.mark.parametrize("position", range(len(POSITIONS)), ids=[f"{n}#{k}" for n, k in POSITIONS])
def test_a_failing_host_call_ends_the_run_there(monkeypatch, tmp_path, position):
    name, nth = POSITIONS[position]
    run = run_both(monkeypatch, tmp_path, ARGS, settings=SETTINGS, fail_at=(name, nth), **SESSION)
    assert type(run.error) is HostFault and str(run.error) == f"{name} failed (call #{nth})"
    # The traceback: the caller, the plug-in's entry, then the host's frames.
    entries = frames(run.error)
    ours = [i for i, (fn, _) in enumerate(entries) if fn.startswith("Velmorin.")]
    inner = ["Velmorin.read_data_from_file"] if name == "os.stat" else []  # the settings reader's own call
    assert [entries[i][0] for i in ours] == ["Velmorin.Velmorin_Strategy"] + inner
    assert entries[ours[0] - 1][0] == "run_both"
    assert entries[-1] == ("_record", "scripted_host.py")
    # Nothing after the fault: the log is the clean log up to the failing
    # call, so nothing is stored, sent or drawn that came after it.
    assert positions_of(run.host.names()) == POSITIONS[:position + 1]
    # The settings: consumed once the first read has succeeded, whatever fails later.
    expected = SETTINGS if position <= FIRST_READ else ""
    assert run.settings_file.read_text() == expected


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit, MemoryError])
@pytest.mark.parametrize("where", ["can_I_bet", "result_check", "send_email"])
def test_non_ordinary_errors_of_the_host_pass_through_unchanged(monkeypatch, tmp_path, error, where):
    import Velmorin
    raised = error("from the host")
    host = ScriptedHost(tmp_path, env={"VELMORIN_REPORT_SENDER_ADDRESS": "r@test.invalid"}, **SESSION)
    original = getattr(host.Tavrinox, where)

    def failing(*args, **kwargs):
        original(*args, **kwargs)
        raise raised

    setattr(host.Tavrinox, where, failing)
    host.install(monkeypatch, Velmorin)
    with pytest.raises(error) as info:
        Velmorin.Velmorin_Strategy(**live_args(liveStats=True, goal=5, max_loss=60))
    assert info.value is raised
    names = [entry.name for entry in info.traceback]
    assert names.count("Velmorin.Velmorin_Strategy") == 1 and names[-1] == "failing"
    assert host.names()[-1] == f"Tavrinox.{where}"
    if where != "send_email":
        assert "Tavrinox.save_data" not in host.names()


# ---- installer -------------------------------------------------------------------

INSERTIONS = ["add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"]
REMOVALS = ["delete_blocks_from_html_file", "delete_blocks_from_js_file"]
ORIGINAL = "".join(f"<div class='row{i}'>\nline {i} {{ ANCHOR }}\n</div>\n" for i in range(12)).encode()
ARGUMENTS = {op: ("\nNEW 1\nNEW 2\n", "ANCHOR") for op in INSERTIONS}
ARGUMENTS.update({op: (["row3", "row7"],) for op in REMOVALS})


class Interrupted(Exception):
    """Marks the write a FaultyOpen interrupts."""


class FaultyFile:
    """A file object whose writes are counted by its FaultyOpen."""

    def __init__(self, real, owner):
        self._real, self._owner = real, owner

    def write(self, text):
        self._owner.writes += 1
        if self._owner.writes == self._owner.fail_at:
            if self._owner.half:  # part of the piece reaches the file first
                self._real.write(text[:len(text) // 2])
            raise self._owner.error
        return self._real.write(text)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()  # as a file's own __exit__ does, so a failing close shows

    def __getattr__(self, name):
        return getattr(self._real, name)


class FaultyOpen:
    """The built-in open, with the fail_at-th write through any file it
    opened raising `error` (0: never)."""

    def __init__(self, fail_at=0, error=None, half=False):
        self.fail_at, self.error, self.half = fail_at, error, half
        self.writes = 0
        self.modes = []

    def __call__(self, path, mode="r", *args, **kwargs):
        self.modes.append(mode)
        return FaultyFile(io.open(path, mode, *args, **kwargs), self)


def writes_of_a_clean_edit(inst, tmp_path, op):
    path = tmp_path / "clean" / "page.html"
    path.parent.mkdir()
    path.write_bytes(ORIGINAL)
    counter = FaultyOpen()
    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(inst, "open", counter, raising=False)
        getattr(inst, op)(str(path), *ARGUMENTS[op])
    assert path.read_bytes() != ORIGINAL  # the edit does change the file
    return counter.writes


def leftovers(folder):
    return sorted(name for name in os.listdir(folder) if name != "page.html")


@pytest.mark.parametrize("half", [False, True], ids=["whole", "half-written"])
@pytest.mark.parametrize("op", INSERTIONS + REMOVALS)
def test_a_rewrite_failing_at_any_write_leaves_the_original(inst, tmp_path, capsys, monkeypatch, op, half):
    total = writes_of_a_clean_edit(inst, tmp_path, op)
    assert total >= 20
    for n in range(1, total + 1):
        folder = tmp_path / f"write{n}"
        folder.mkdir()
        path = folder / "page.html"
        path.write_bytes(ORIGINAL)
        faulty = FaultyOpen(n, OSError(errno.ENOSPC, "No space left on device"), half)
        capsys.readouterr()
        with monkeypatch.context() as patch:
            patch.setattr(inst, "open", faulty, raising=False)
            if op in INSERTIONS:
                assert getattr(inst, op)(str(path), *ARGUMENTS[op]) is None
                assert capsys.readouterr().out == "An error occurred: [Errno 28] No space left on device\n"
            else:
                with pytest.raises(OSError) as info:
                    getattr(inst, op)(str(path), *ARGUMENTS[op])
                assert info.value is faulty.error
                assert f"Add_strategy_Velmorin.{op}" in [entry.name for entry in info.traceback]
        assert faulty.writes == n, "the rewrite went on writing after a failed write"
        assert path.read_bytes() == ORIGINAL, f"write {n} of {total}"
        assert leftovers(folder) == [], f"write {n} of {total}"


@pytest.mark.parametrize("op", INSERTIONS + REMOVALS)
def test_keyboard_interrupt_at_any_write_passes_through_with_the_file_intact(inst, tmp_path, capsys, monkeypatch,
                                                                             op):
    total = writes_of_a_clean_edit(inst, tmp_path, op)
    for n in sorted({1, 2, total // 2, total - 1, total}):
        folder = tmp_path / f"write{n}"
        folder.mkdir()
        path = folder / "page.html"
        path.write_bytes(ORIGINAL)
        faulty = FaultyOpen(n, KeyboardInterrupt())
        capsys.readouterr()
        with monkeypatch.context() as patch, pytest.raises(KeyboardInterrupt) as info:
            patch.setattr(inst, "open", faulty, raising=False)
            getattr(inst, op)(str(path), *ARGUMENTS[op])
        assert info.value is faulty.error
        assert f"Add_strategy_Velmorin.{op}" in [entry.name for entry in info.traceback]
        assert capsys.readouterr().out == ""
        assert path.read_bytes() == ORIGINAL
        assert leftovers(folder) == []


@pytest.mark.parametrize("failing", ["flush", "close"])
@pytest.mark.parametrize("op", ["add_code_after_three_lines", "delete_blocks_from_js_file"])
def test_a_rewrite_failing_in_the_other_file_calls_leaves_the_original(inst, tmp_path, capsys, monkeypatch, op,
                                                                       failing):
    class FailingFile(FaultyFile):
        def __getattr__(self, name):
            if name == failing and "x" in self._owner.modes[-1]:
                def fail(*args):
                    raise OSError(errno.EIO, "Input/output error")
                return fail
            return getattr(self._real, name)

    class Opener(FaultyOpen):
        def __call__(self, path, mode="r", *args, **kwargs):
            self.modes.append(mode)
            return FailingFile(io.open(path, mode, *args, **kwargs), self)

    path = tmp_path / "page.html"
    path.write_bytes(ORIGINAL)
    with monkeypatch.context() as patch:
        patch.setattr(inst, "open", Opener(), raising=False)
        if op in INSERTIONS:
            getattr(inst, op)(str(path), *ARGUMENTS[op])
            assert capsys.readouterr().out == "An error occurred: [Errno 5] Input/output error\n"
        else:
            with pytest.raises(OSError, match="Input/output error"):
                getattr(inst, op)(str(path), *ARGUMENTS[op])
    assert path.read_bytes() == ORIGINAL
    assert leftovers(tmp_path) == []


class SwallowingFile(FaultyFile):
    """A file whose __exit__ swallows whatever the with-block raised."""

    def __exit__(self, *exc):
        self.close()
        return True


class SwallowingOpen(FaultyOpen):
    """Fails the first read or the first write, then swallows it on exit."""

    def __init__(self, failing):
        super().__init__(1 if failing == "write" else 0, OSError(errno.ENOSPC, "No space left on device"))
        self.failing = failing

    def __call__(self, path, mode="r", *args, **kwargs):
        self.modes.append(mode)
        file = SwallowingFile(io.open(path, mode, *args, **kwargs), self)
        if self.failing == "read" and mode == "r":
            def fail(*args):
                raise self.error
            file.readlines = file.read = fail
        return file


@pytest.mark.parametrize("failing", ["read", "write"])
@pytest.mark.parametrize("op", ["add_code_after_line", "delete_blocks_from_html_file"])
def test_an_error_that_the_files_exit_swallows_still_fails_the_edit(inst, tmp_path, capsys, monkeypatch, op,
                                                                   failing):
    # A swallowed read leaves the lines unbound, as in a with-block of the
    # runtime; a swallowed write never passes a partly written copy for the page.
    path = tmp_path / "page.html"
    path.write_bytes(ORIGINAL)
    opener = SwallowingOpen(failing)
    expected = (UnboundLocalError("cannot access local variable 'lines' where it is not associated with a value")
                if failing == "read" else opener.error)
    with monkeypatch.context() as patch:
        patch.setattr(inst, "open", opener, raising=False)
        if op in INSERTIONS:
            assert getattr(inst, op)(str(path), *ARGUMENTS[op]) is None
            assert capsys.readouterr().out == f"An error occurred: {expected}\n"
        else:
            with pytest.raises(type(expected)) as info:
                getattr(inst, op)(str(path), *ARGUMENTS[op])
            assert str(info.value) == str(expected)
    assert path.read_bytes() == ORIGINAL
    assert leftovers(tmp_path) == []


def installation_writes(tmp_path):
    """The writes of each of the four edits of an installation, counted on the
    transcription (which writes the same pieces) against the sample front end."""
    folder = tmp_path / "count"
    shutil.copytree(Path(scripted_host.__file__).parents[2] / "hostsim" / "frontend", folder)
    per_edit = []
    for name, operation, code, anchor in installer_oracle.EDITS:
        counter = FaultyOpen()
        printed = io.StringIO()
        with pytest.MonkeyPatch.context() as patch, contextlib.redirect_stdout(printed):
            patch.setattr(builtins, "open", counter)
            operation(str(folder / name), code, anchor)
        assert printed.getvalue() == "" and counter.writes > 0
        per_edit.append(counter.writes)
    return per_edit


@pytest.mark.parametrize("edit", range(4))
@pytest.mark.parametrize("which", ["first", "last"])
def test_an_installation_interrupted_in_one_edit_makes_the_other_three(tmp_path, edit, which):
    per_edit = installation_writes(tmp_path)
    n = sum(per_edit[:edit]) + (1 if which == "first" else per_edit[edit])
    front = Path(scripted_host.__file__).parents[2] / "hostsim" / "frontend"
    home = tmp_path / "home"
    shutil.copytree(front, home)
    shutil.copy(built_installer(), home)
    expected = tmp_path / "expected"
    shutil.copytree(front, expected)
    for i, (name, operation, code, anchor) in enumerate(installer_oracle.EDITS):
        if i != edit:
            with contextlib.redirect_stdout(io.StringIO()):
                operation(str(expected / name), code, anchor)
    # The child's open fails at the n-th write of the whole installation.
    code = textwrap.dedent(f"""
        import builtins, errno
        real_open, writes = builtins.open, [0]

        class File:
            def __init__(self, real):
                self.real = real

            def write(self, text):
                writes[0] += 1
                if writes[0] == {n}:
                    raise OSError(errno.ENOSPC, "No space left on device")
                return self.real.write(text)

            def __getattr__(self, name):
                return getattr(self.real, name)

            def __enter__(self):
                return self

            def __exit__(self, *exc):
                return self.real.__exit__(*exc)

        builtins.open = lambda *args, **kwargs: File(real_open(*args, **kwargs))
        import Add_strategy_Velmorin
    """)
    env = subprocess_env()
    env["PYTHONPATH"] = os.pathsep.join([str(home), env["PYTHONPATH"]])
    proc = run_python(code, cwd=home, env=env)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == "An error occurred: [Errno 28] No space left on device\n"
    for name in ("index.html", "scripts.js"):
        assert (home / name).read_bytes() == (expected / name).read_bytes(), name
    assert sorted(os.listdir(home)) == sorted(os.listdir(expected) + [built_installer().name])
