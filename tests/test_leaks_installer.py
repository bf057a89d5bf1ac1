"""The installer's edits keep memory flat: insertions and removals that
succeed, fail before writing, fail while rewriting, or are interrupted, each
repeated enough that one leaked object per call would show; the arguments
keep their reference counts."""
import os

import pytest

from support.installer import FailingOs
from support.leaks import assert_flat, raises

PAGE = "".join(f"<div id='b{i}'>\n  line {i} ANCHOR {{\n  }}\n</div>\n" for i in range(20))
CODE = "".join(["\n<div id='velmorin'>", "</div>\n"])
ANCHOR = "".join(["ANC", "HOR"])
MARKERS = ["".join(["velm", "orin"])]


class InterruptingPath:
    def __fspath__(self):
        raise KeyboardInterrupt


@pytest.fixture
def page(tmp_path):
    path = tmp_path / "index.html"
    path.write_text(PAGE)
    return str(path)


@pytest.fixture
def quiet(inst, monkeypatch):
    """The failure lines go nowhere (a captured stdout would grow)."""
    monkeypatch.setattr(inst, "print", lambda *args: None, raising=False)
    return inst


REPEATS = 100  # each call reads and rewrites a file; 200 measured calls
ALLOWED = 4 * 1024  # bytes: a leaked float per call over 200 calls is 6.4 KB


def insert_then_remove(inst, page, op):
    def call():
        with open(page, "w") as file:  # the copied lines would pile up otherwise
            file.write(PAGE)
        getattr(inst, op)(page, CODE, ANCHOR)
        inst.delete_blocks_from_html_file(page, MARKERS)
    return call


@pytest.mark.parametrize("op", ["add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"])
def test_edits_that_succeed_keep_memory_flat(quiet, page, op):
    call = insert_then_remove(quiet, page, op)
    assert_flat(call, REPEATS, watched=[page, CODE, ANCHOR, MARKERS], allowed=ALLOWED, warm=30)
    with open(page) as file:
        text = file.read()
    assert "velmorin" not in text  # the block inserted was removed again
    assert (text == PAGE) == (op == "add_code_after_line")  # the others leave their copied lines


def test_script_removal_keeps_memory_flat(quiet, page):
    assert_flat(lambda: quiet.delete_blocks_from_js_file(page, MARKERS), REPEATS, watched=[page, MARKERS],
                allowed=ALLOWED, warm=30)


@pytest.mark.parametrize("case", ["missing file", "anchor not found", "rewrite fails", "interrupted",
                                  "removal fails", "removal of a missing file"])
def test_failing_edits_keep_memory_flat(quiet, page, monkeypatch, case):
    missing = page + ".gone"
    if case in ("rewrite fails", "removal fails"):
        monkeypatch.setattr(quiet, "os", FailingOs(os, "fsync"))
    calls = {
        "missing file": lambda: quiet.add_code_after_three_lines(missing, CODE, ANCHOR),
        "anchor not found": lambda: quiet.add_code_after_line(page, CODE, "no such line"),
        "rewrite fails": lambda: quiet.add_code_after_two_lines(page, CODE, ANCHOR),
        "interrupted": raises(lambda: quiet.add_code_after_line(InterruptingPath(), CODE, ANCHOR), KeyboardInterrupt),
        "removal fails": raises(lambda: quiet.delete_blocks_from_js_file(page, MARKERS), OSError),
        "removal of a missing file": raises(lambda: quiet.delete_blocks_from_html_file(missing, MARKERS),
                                             FileNotFoundError),
    }
    assert_flat(calls[case], REPEATS, watched=[page, missing, CODE, ANCHOR, MARKERS], allowed=ALLOWED, warm=30)
    with open(page) as file:
        assert file.read() == PAGE
    assert sorted(os.listdir(os.path.dirname(page))) == ["index.html"]
