"""The installer's edits against other processes at work on the same page:
a program that holds its lock, installers editing it at once, a program that
saves the page during an edit, a page swapped for a FIFO, a reader that keeps
it open. The page is edited whole or left as the other program left it, the
edit never waits for long, and nothing is left beside it."""
import os
import subprocess
import sys
import textwrap

import pytest

import installer_oracle as oracle

from support.child import run_python, subprocess_env
from support.installer import ANCHOR, CODE, edited, leftovers, make_home

posix = pytest.mark.needs("posix_file_modes")

# A child that takes the page's lock as the installer takes it (flock on
# POSIX, the byte the installer locks on Windows), opened for reading only,
# as any user who may read the page can; prints "held" and keeps it.
HOLDER = """
    import os, sys, time
    fd = os.open(sys.argv[1], os.O_RDONLY)
    if os.name == "nt":
        import ctypes, msvcrt
        from ctypes import wintypes

        class OVERLAPPED(ctypes.Structure):
            _fields_ = [("Internal", ctypes.c_void_p), ("InternalHigh", ctypes.c_void_p),
                        ("Offset", wintypes.DWORD), ("OffsetHigh", wintypes.DWORD), ("hEvent", wintypes.HANDLE)]

        far = OVERLAPPED(0, 0, 0xFFFFFFFE, 0x7FFFFFFF, None)
        kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
        assert kernel32.LockFileEx(wintypes.HANDLE(msvcrt.get_osfhandle(fd)), 2, 0, 1, 0, ctypes.byref(far))
    else:
        import fcntl
        fcntl.flock(fd, fcntl.LOCK_EX)
    print("held", flush=True)
    time.sleep(60)
"""


EDITS = {"add_code_after_line": (CODE, ANCHOR), "delete_blocks_from_html_file": (["ANCHOR"],)}




def locked_line(path):
    return f"An error occurred: {str(path)!r} stayed locked by another program; it was not edited\n"


def changed_line(path):
    return f"An error occurred: {str(path)!r} was changed by another program during the edit; it was not edited\n"


def test_a_page_another_program_keeps_locked_is_left_as_it_was_after_a_short_wait(inst, tmp_path, capsys):
    page = tmp_path / "index.html"
    page.write_bytes(b"a\nANCHOR\nb\n")
    holder = subprocess.Popen([sys.executable, "-c", textwrap.dedent(HOLDER), str(page)], stdout=subprocess.PIPE,
                              text=True)
    try:
        assert holder.stdout.readline() == "held\n"
        inst.add_code_after_line(str(page), CODE, ANCHOR)
        assert capsys.readouterr().out == locked_line(page)
        with pytest.raises(TimeoutError, match="stayed locked by another program"):
            inst.delete_blocks_from_html_file(str(page), ["ANCHOR"])
    finally:
        holder.kill()
        holder.wait()
    assert page.read_bytes() == b"a\nANCHOR\nb\n"
    assert leftovers(tmp_path, ["index.html"]) == []
    inst.add_code_after_line(str(page), CODE, ANCHOR)  # free again: edited at once
    assert capsys.readouterr().out == "" and CODE.encode() in page.read_bytes().replace(b"\r\n", b"\n")


# Each child makes its own edits of one page, each adding a line of its own
# (and taking a line of its own out again every third time), as fast as it can.
EDITOR = """
    import contextlib, io, sys
    with contextlib.redirect_stdout(io.StringIO()):  # its own run finds no front end
        import Add_strategy_Velmorin as m
    me, count, page = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    for i in range(count):
        m.add_code_after_line(page, f"\\n<p>{me}-{i}</p>\\n", "ANCHOR")
        if i % 3 == 2:
            m.delete_blocks_from_html_file(page, [f"<p>{me}-{i - 1}</p>"])
"""


@pytest.mark.parametrize("processes, count", [(2, 60), (8, 12)])
def test_edits_made_at_once_by_several_processes_all_go_in_once(tmp_path, processes, count):
    home = make_home(tmp_path / "home", front_end=False)
    (tmp_path / "front").mkdir()
    page = tmp_path / "front" / "index.html"
    page.write_bytes(b"<html>\nANCHOR\n</html>\n")
    env = subprocess_env(home, only=True)
    procs = [subprocess.Popen([sys.executable, "-c", textwrap.dedent(EDITOR), str(n), str(count), str(page)],
                              env=env, cwd=home, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
             for n in range(processes)]
    outputs = [proc.communicate(timeout=300) for proc in procs]
    assert outputs == [("", "")] * processes
    text = page.read_bytes().decode().replace("\r\n", "\n")
    lines = text.split("\n")
    assert lines[:2] == ["<html>", "ANCHOR"] and lines[-2:] == ["</html>", ""]
    expected = {f"<p>{n}-{i}</p>" for n in range(processes) for i in range(count) if not (i % 3 == 1 and i + 1 < count)}
    assert sorted(lines[2:-2]) == sorted(expected)
    assert leftovers(page.parent, ["index.html"]) == []


class SavedDuringTheEdit:
    """The module's `open`, with another program saving the page (by a rename
    over it, or by writing it in place) once the edit has read it."""

    def __init__(self, page, how):
        self.page, self.how = page, how

    def __call__(self, file, mode="r", *args, **kwargs):
        real = open(file, mode, *args, **kwargs)
        if mode != "r":
            return real
        saver = self

        class Reading:
            def __enter__(self):
                return self

            def __exit__(self, *exc):
                return real.__exit__(*exc)

            def readlines(self):
                lines = real.readlines()
                saver.save()
                return lines
        return Reading()

    def save(self):
        if self.how == "rename":
            newer = self.page.with_name("saved-elsewhere")
            newer.write_bytes(b"the other program's page\n")
            if os.name != "nt":
                os.replace(newer, self.page)
                return
            # Windows refuses to move a file over a page that is open, as it is
            # for the edit's time: that program's save fails and says so.
            with pytest.raises(PermissionError):
                os.replace(newer, self.page)
            newer.unlink()
        else:
            with open(self.page, "r+b") as file:  # the same size: only the time tells
                file.write(b"A\nANCHOR\nB\n")


@pytest.mark.parametrize("how", ["rename", pytest.param("in place", marks=posix)])
@pytest.mark.parametrize("op", ["add_code_after_line", "delete_blocks_from_html_file"])
def test_a_save_by_another_program_during_the_edit_is_kept(inst, tmp_path, capsys, monkeypatch, how, op):
    page = tmp_path / "index.html"
    page.write_bytes(b"a\nANCHOR\nb\n")
    os.utime(page, ns=(10 ** 18, 10 ** 18))  # well before the other program's save
    saver = SavedDuringTheEdit(page, how)
    saved = b"the other program's page\n" if how == "rename" else b"A\nANCHOR\nB\n"
    monkeypatch.setattr(inst, "open", saver, raising=False)
    if os.name == "nt":
        getattr(inst, op)(str(page), *EDITS[op])
        monkeypatch.undo()
        assert capsys.readouterr().out == ""
        assert page.read_bytes() == edited(b"a\nANCHOR\nb\n", op, EDITS[op])
        return
    if op == "add_code_after_line":
        inst.add_code_after_line(str(page), CODE, ANCHOR)
        assert capsys.readouterr().out == changed_line(page)
    else:
        with pytest.raises(OSError, match="was changed by another program during the edit"):
            inst.delete_blocks_from_html_file(str(page), ["ANCHOR"])
    monkeypatch.undo()
    assert page.read_bytes() == saved
    assert leftovers(tmp_path, ["index.html"]) == []


# The child swaps the page for a FIFO without writer just before the edit
# reads it: an edit that opened the page again by name would wait forever.
SWAPPED_FOR_A_FIFO = """
    import builtins, os
    real_open = builtins.open

    def swapping_open(file, mode="r", *args, **kwargs):
        if mode == "r" and not os.path.exists("page.away"):
            os.rename("index.html", "page.away")
            os.mkfifo("index.html")
        return real_open(file, mode, *args, **kwargs)

    import Add_strategy_Velmorin as m
    builtins.open = swapping_open
    m.add_code_after_line("index.html", "\\nNEW\\n", "ANCHOR")
"""


@posix
def test_a_page_swapped_for_a_fifo_during_the_edit_is_never_opened_by_name(tmp_path):
    home = make_home(tmp_path / "home", front_end=False)
    (home / "index.html").write_bytes(b"ANCHOR\n")
    proc = run_python(SWAPPED_FOR_A_FIFO, env=subprocess_env(home, only=True), cwd=home, timeout=30)
    # The child's own import found no front end beside it: four lines first.
    lines = proc.stdout.splitlines(keepends=True)
    assert (proc.returncode, proc.stderr, len(lines)) == (0, "", 5), proc
    assert lines[-1] == changed_line("index.html")
    assert (home / "page.away").read_bytes() == b"ANCHOR\n"


@pytest.mark.needs("windows")
def test_a_page_a_reader_keeps_open_is_edited_and_nothing_is_left_beside_it(inst, tmp_path, capsys):
    # Read and write sharing without delete, as the C runtime's open() gives.
    page = tmp_path / "index.html"
    page.write_bytes(b"a\r\nANCHOR\r\nb\r\n")
    expected = tmp_path / "expected"
    expected.write_bytes(page.read_bytes())
    edits = [("add_code_after_line", (CODE, ANCHOR)), ("add_code_after_two_lines", (CODE, ANCHOR)),
             ("delete_blocks_from_html_file", (["NEW 2"],))]
    with open(page) as reader:
        for op, args in edits:
            getattr(inst, op)(str(page), *args)
            getattr(oracle, op)(str(expected), *args)
        assert reader.read() == expected.read_text()
    assert capsys.readouterr().out == ""
    assert leftovers(tmp_path, ["index.html", "expected"]) == []


@pytest.mark.needs("windows")
def test_a_page_in_a_folder_of_321_characters_is_edited(inst, tmp_path, capsys):
    folder = str(tmp_path)
    while len(folder) < 321:
        rest = 321 - len(folder)
        folder = os.path.join(folder, "f" * (60 if rest > 62 else rest - 1))
    assert len(folder) == 321
    os.makedirs(folder)
    page = os.path.join(folder, "index.html")
    with open(page, "wb") as file:
        file.write(b"a\r\nANCHOR\r\nb\r\n")
    inst.add_code_after_line(page, CODE, ANCHOR)
    assert capsys.readouterr().out == ""
    with open(page, "rb") as file:
        assert file.read() == b"a\r\nANCHOR\r\nNEW 1\r\nNEW 2\r\nb\r\n"
    assert os.listdir(folder) == ["index.html"]
