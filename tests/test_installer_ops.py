"""The anchored insertions of Add_strategy_Velmorin, against the transcription.

Each case runs the native operation on one copy of a file and the
transcription on another, then compares the bytes and the printed lines.
"""
import builtins
import contextlib
import ctypes
import inspect
import os
import shutil
import stat
import subprocess

import pytest

import installer_oracle as oracle
from support.installer import CopyWatch, FailingOs, leftovers
from support.platform import masked

OPS = ["add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"]
CODE = "\nNEW 1\nNEW 2\n"


def run_both(inst, tmp_path, capsys, op, content, *args):
    """Runs `op` natively and in the transcription on two files holding
    `content` (bytes); returns ((bytes, printed), (bytes, printed))."""
    results = []
    for name, impl in (("native", getattr(inst, op)), ("oracle", getattr(oracle, op))):
        path = tmp_path / name / "file.txt"
        path.parent.mkdir()
        if content is not None:
            path.write_bytes(content)
        capsys.readouterr()
        assert impl(str(path), *args) is None
        printed = masked(capsys.readouterr().out, path.parent, "<dir>")
        results.append((path.read_bytes() if path.exists() else None, printed))
    return results


ANCHOR = "ANCHOR"
# (label, file content, target_line)
CASES = [
    ("anchor on several lines", b"a\nANCHOR one\nb\nANCHOR two\nc\nd\ne\n", ANCHOR),
    ("copied lines hold the anchor too", b"ANCHOR 1\nANCHOR 2\nANCHOR 3\nANCHOR 4\nANCHOR 5\n", ANCHOR),
    ("last line with line feed", b"a\nb\nANCHOR\n", ANCHOR),
    ("last line without line feed", b"a\nb\nANCHOR", ANCHOR),
    ("one line follows", b"ANCHOR\nx\n", ANCHOR),
    ("two lines follow", b"ANCHOR\nx\ny\n", ANCHOR),
    ("exactly three lines follow", b"ANCHOR\nx\ny\nz\n", ANCHOR),
    ("three lines follow, last without line feed", b"ANCHOR\nx\ny\nz", ANCHOR),
    ("more lines follow", b"p\nANCHOR\nx\ny\nz\nw\n", ANCHOR),
    ("only line, no line feed", b"ANCHOR", ANCHOR),
    ("empty target_line", b"first\nsecond\nthird\nfourth\nfifth\n", ""),
    ("anchor inside a longer line", b"<p>xxANCHORyy</p>\nq\n", ANCHOR),
    ("40-space anchor: 39 spaces do not match, 44 do",
     b" " * 39 + b"<input>\n" + b" " * 44 + b"<input>\nclose\nx\ny\n", " " * 40 + "<input>"),
    ("40-space anchor: none with 40 or more", b" " * 39 + b"<input>\n<input>\n", " " * 40 + "<input>"),
    ("trailing space in the anchor", b"<option>A</option>\n<option>A</option> \nx\n", "<option>A</option> "),
    ("case counts", b"anchor\nAnchor\n", ANCHOR),
    ("CRLF input", b"a\r\nANCHOR\r\nb\r\nc\r\nd\r\n", ANCHOR),
    ("lone CR input", b"a\rANCHOR\rb\rc\rd\r", ANCHOR),
    ("mixed line ends", b"a\r\nANCHOR\nb\rc\r\nd", ANCHOR),
    ("empty file", b"", ANCHOR),
    ("anchor absent", b"a\nb\n", ANCHOR),
    ("non-ASCII text", "é\nANCHOR ✓\nß\nx\ny\n".encode(), ANCHOR),
]


@pytest.mark.parametrize("op", OPS)
@pytest.mark.parametrize("label,content,target", CASES, ids=[c[0] for c in CASES])
def test_insertion_matches_transcription(inst, tmp_path, capsys, op, label, content, target):
    native, expected = run_both(inst, tmp_path, capsys, op, content, CODE, target)
    assert native == expected


@pytest.mark.parametrize("code", ["tail", "\nlead only", "", "\n\n"])
@pytest.mark.parametrize("op", OPS)
def test_fragment_inserted_unchanged(inst, tmp_path, capsys, op, code):
    native, expected = run_both(inst, tmp_path, capsys, op, b"ANCHOR\n1\n2\n3\n4\n", code, ANCHOR)
    assert native == expected


def test_layouts_of_the_three_operations(inst, tmp_path):
    """The three layouts written out, independent of the transcription."""
    text = "h\nANCHOR\nx\ny\nz\nw\n"
    expected = {
        "add_code_after_line": "h\nANCHOR" + CODE + "x\ny\nz\nw\n",
        "add_code_after_two_lines": "h\nANCHOR\nx\n" + CODE + "x\ny\nz\nw\n",
        "add_code_after_three_lines": "h\nANCHOR\nx\ny\nz\n" + CODE + "x\ny\nz\nw\n",
    }
    for op, result in expected.items():
        path = tmp_path / f"{op}.txt"
        path.write_text(text)
        getattr(inst, op)(str(path), CODE, ANCHOR)
        assert path.read_text() == result


def test_not_found_line_is_exact_and_file_not_rewritten(inst, tmp_path, capsys):
    path = tmp_path / "index.html"
    path.write_bytes(b"<option>x</option>\r\n")
    before = os.stat(path)
    inst.add_code_after_line(str(path), CODE, "  <option value='V'>V</option> ")
    assert capsys.readouterr().out == ("Target line '  <option value='V'>V</option> ' not found in file. "
                                       "Code not added.\n")
    after = os.stat(path)
    assert path.read_bytes() == b"<option>x</option>\r\n"
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)


@pytest.mark.parametrize("op", OPS)
def test_missing_file_prints_error_and_creates_nothing(inst, tmp_path, capsys, op):
    native, expected = run_both(inst, tmp_path, capsys, op, None, CODE, ANCHOR)
    assert native == expected
    assert native[0] is None
    assert native[1].startswith("An error occurred: [Errno 2] No such file or directory: ")
    assert sorted(os.listdir(tmp_path / "native")) == []


@pytest.mark.parametrize("args,kind", [
    ((b"\xff\xfeANCHOR\n\x80\n", CODE, ANCHOR), "undecodable bytes"),
    ((b"ANCHOR\n", CODE, 7), "non-text anchor"),
])
def test_errors_before_writing_print_one_line(inst, tmp_path, capsys, args, kind):
    native, expected = run_both(inst, tmp_path, capsys, "add_code_after_two_lines", *args)
    assert native == expected
    assert native[0] == args[0]
    assert native[1].startswith("An error occurred: ") and native[1].count("\n") == 1


@pytest.mark.parametrize("code,message", [
    ("\nunencodable \udcff\n", "An error occurred: 'utf-8' codec can't encode character '\\udcff'"),
    (12, "An error occurred: write() argument must be str, not int"),
])
def test_failing_write_leaves_original_intact(inst, tmp_path, capsys, code, message):
    with open(os.devnull) as file:
        default_encoding = file.encoding
    if message.startswith("An error occurred: 'utf-8'") and default_encoding.lower() not in ("utf-8", "utf8"):
        pytest.skip("the message names the encoding open() uses by default")
    original = b"line 0\nANCHOR\nline 2\nline 3\nline 4\n" * 50
    path = tmp_path / "scripts.js"
    path.write_bytes(original)
    inst.add_code_after_three_lines(str(path), code, ANCHOR)
    assert capsys.readouterr().out.startswith(message)
    assert path.read_bytes() == original
    assert leftovers(tmp_path, ["scripts.js"]) == []
    # The plain rewrite in the transcription loses the file's tail here.
    oracle.add_code_after_three_lines(str(path), code, ANCHOR)
    assert path.read_bytes() != original


@pytest.mark.parametrize("failing", ["fsync", "ftruncate"])
def test_failure_late_in_the_rewrite_leaves_original_intact(inst, tmp_path, capsys, monkeypatch, failing):
    original = b"a\nANCHOR\nb\n"
    path = tmp_path / "index.html"
    path.write_bytes(original)
    monkeypatch.setattr(inst, "os", FailingOs(os, failing))
    inst.add_code_after_line(str(path), CODE, ANCHOR)
    monkeypatch.undo()
    assert capsys.readouterr().out == "An error occurred: [Errno 28] No space left on device\n"
    assert path.read_bytes() == original
    assert leftovers(tmp_path, ["index.html"]) == []


def running_as_root():
    return hasattr(os, "geteuid") and os.geteuid() == 0


@contextlib.contextmanager
def folder_closed_to_new_files(folder):
    """A folder in which no file can be created or renamed: write bits taken
    away, or, for root (whom those do not stop), the immutable attribute."""
    if not running_as_root():
        folder.chmod(0o555)
        try:
            yield
        finally:
            folder.chmod(0o755)
        return
    if shutil.which("chattr") is None:
        pytest.skip("root needs chattr to close a folder")
    made = subprocess.run(["chattr", "+i", str(folder)], capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip(f"the file system refuses the immutable attribute: {made.stderr.strip()}")
    try:
        yield
    finally:
        subprocess.run(["chattr", "-i", str(folder)], check=True)


@pytest.mark.needs("posix_file_modes")
def test_a_folder_closed_to_new_files_is_edited_in_place(inst, tmp_path, capsys):
    """No temporary file can be made beside the file, which may still be
    written: the edit rewrites it in place, as the plain rewrite does."""
    folder = tmp_path / "front"
    folder.mkdir()
    path = folder / "index.html"
    path.write_bytes(b"a\nANCHOR\nb\n")
    inode = os.stat(path).st_ino
    with folder_closed_to_new_files(folder):
        assert os.access(path, os.W_OK)
        inst.add_code_after_line(str(path), CODE, ANCHOR)
    assert capsys.readouterr().out == ""
    expected = tmp_path / "expected.html"
    expected.write_bytes(b"a\nANCHOR\nb\n")
    oracle.add_code_after_line(str(expected), CODE, ANCHOR)
    assert path.read_bytes() == expected.read_bytes() != b"a\nANCHOR\nb\n"
    assert os.stat(path).st_ino == inode
    assert leftovers(folder, ["index.html"]) == []


@pytest.mark.needs("posix_file_modes")
def test_an_in_place_edit_checks_the_whole_text_before_it_truncates(inst, tmp_path, capsys):
    with open(os.devnull) as file:
        if file.encoding.lower() not in ("utf-8", "utf8"):
            pytest.skip("the text must be one the default encoding cannot hold")
    folder = tmp_path / "front"
    folder.mkdir()
    path = folder / "index.html"
    original = b"a\nANCHOR\nb\n" * 100
    path.write_bytes(original)
    with folder_closed_to_new_files(folder):
        inst.add_code_after_line(str(path), "\nunencodable \udcff\n", ANCHOR)
    assert capsys.readouterr().out.startswith("An error occurred: 'utf-8' codec can't encode character '\\udcff'")
    assert path.read_bytes() == original


@pytest.mark.parametrize("op, args, changed", [
    ("add_code_after_line", (CODE, ANCHOR), b"a\nANCHOR" + CODE.encode() + b"b\n"),
    ("delete_blocks_from_html_file", (["ANCHOR"],), b"a\nb\n"),
])
def test_every_name_of_a_hard_linked_file_sees_the_edit(inst, tmp_path, capsys, op, args, changed):
    path = tmp_path / "index.html"
    path.write_bytes(b"a\nANCHOR\nb\n")
    other = tmp_path / "other-name.html"
    os.link(path, other)
    getattr(inst, op)(str(path), *args)
    assert capsys.readouterr().out == ""
    # Written in text mode: the platform's line ends.
    assert path.read_bytes() == other.read_bytes() == changed.replace(b"\n", os.linesep.encode())
    assert os.stat(path).st_ino == os.stat(other).st_ino
    assert leftovers(tmp_path, ["index.html", "other-name.html"]) == []


class ModeAtFirstWrite(CopyWatch):
    """open() that notes the permission bits of each new file when its
    content is first written."""

    def __init__(self):
        super().__init__(lambda fd: stat.S_IMODE(os.fstat(fd).st_mode))

    @property
    def modes(self):
        return self.seen


@pytest.mark.needs("posix_file_modes")
def test_the_new_copy_of_a_private_file_is_never_open_to_others(inst, tmp_path, monkeypatch):
    path = tmp_path / "index.html"
    path.write_text("ANCHOR\nx\n")
    path.chmod(0o600)
    opened = ModeAtFirstWrite()
    monkeypatch.setattr(inst, "open", opened, raising=False)
    inst.add_code_after_line(str(path), CODE, ANCHOR)
    monkeypatch.undo()
    assert opened.modes and opened.modes[0] & 0o077 == 0, oct(opened.modes[0])
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    assert path.read_text() == "ANCHOR" + CODE + "x\n"


@pytest.mark.needs("root")  # only root may give a file to another user
def test_a_root_install_keeps_the_files_owner_and_group(inst, tmp_path):
    path = tmp_path / "index.html"
    path.write_text("ANCHOR\nx\n")
    os.chown(path, 4321, 4322)
    path.chmod(0o2640)  # a set-id bit, which a change of owner would clear
    inst.add_code_after_line(str(path), CODE, ANCHOR)
    status = os.stat(path)
    assert (status.st_uid, status.st_gid, stat.S_IMODE(status.st_mode)) == (4321, 4322, 0o2640)
    assert path.read_text() == "ANCHOR" + CODE + "x\n"


@pytest.mark.needs("posix_file_modes")
def test_read_only_file_behaves_as_the_plain_rewrite(inst, tmp_path, capsys):
    # Refused with the error of opening for writing, or (for root, who may
    # write it) edited: the same outcome as the plain rewrite either way.
    results = []
    for name in ("native", "oracle"):
        path = tmp_path / name
        path.write_bytes(b"a\nANCHOR\nb\n")
        path.chmod(0o444)
        impl = getattr(inst if name == "native" else oracle, "add_code_after_line")
        capsys.readouterr()
        impl(str(path), CODE, ANCHOR)
        results.append((path.read_bytes(), capsys.readouterr().out.replace(name, "<file>")))
        assert stat.S_IMODE(os.stat(path).st_mode) == 0o444
    assert results[0] == results[1]
    assert leftovers(tmp_path, ["native", "oracle"]) == []


@pytest.mark.needs("posix_file_modes", "symlinks")
def test_rewrite_keeps_permission_bits_and_links(inst, tmp_path):
    real = tmp_path / "real.html"
    real.write_text("ANCHOR\nx\n")
    real.chmod(0o640)
    link = tmp_path / "link.html"
    link.symlink_to(real)
    inst.add_code_after_line(str(link), CODE, ANCHOR)
    assert link.is_symlink()
    assert real.read_text() == "ANCHOR" + CODE + "x\n"
    assert stat.S_IMODE(os.stat(real).st_mode) == 0o640
    assert leftovers(tmp_path, ["real.html", "link.html"]) == []


def test_keyboard_interrupt_passes_through(inst, tmp_path, capsys):
    class Path:
        def __init__(self, error):
            self.error = error

        def __fspath__(self):
            raise self.error

    with pytest.raises(KeyboardInterrupt) as info:
        inst.add_code_after_line(Path(KeyboardInterrupt()), CODE, ANCHOR)
    assert "Add_strategy_Velmorin.add_code_after_line" in [entry.name for entry in info.traceback]
    assert capsys.readouterr().out == ""
    assert inst.add_code_after_line(Path(ValueError("bad path")), CODE, ANCHOR) is None
    assert capsys.readouterr().out == "An error occurred: bad path\n"


def test_print_and_open_are_looked_up_at_each_call(inst, tmp_path, monkeypatch):
    lines = []
    monkeypatch.setattr(builtins, "print", lambda *a: lines.append(a))
    inst.add_code_after_line(str(tmp_path / "missing"), CODE, ANCHOR)
    assert len(lines) == 1 and lines[0][0].startswith("An error occurred: [Errno 2]")
    real_open = builtins.open
    monkeypatch.setattr(builtins, "open", lambda *a, **k: (_ for _ in ()).throw(OSError("no opening today")))
    inst.add_code_after_line(str(tmp_path / "missing"), CODE, ANCHOR)
    monkeypatch.setattr(builtins, "open", real_open)
    assert lines[1] == ("An error occurred: no opening today",)


def test_an_error_of_print_in_the_handler_carries_the_original(inst, tmp_path, monkeypatch):
    def broken_print(*args):
        raise RuntimeError("stdout gone")

    monkeypatch.setattr(builtins, "print", broken_print)
    with pytest.raises(RuntimeError, match="stdout gone") as info:
        inst.add_code_after_line(str(tmp_path / "missing"), CODE, ANCHOR)
    assert isinstance(info.value.__context__, FileNotFoundError)


@pytest.mark.parametrize("op", OPS)
def test_parameters_by_position_or_keyword(inst, tmp_path, op):
    assert str(inspect.signature(getattr(inst, op))) == "(file_path, code_to_add, target_line)"
    assert getattr(inst, op).__doc__ is None
    path = tmp_path / "f.txt"
    path.write_text("ANCHOR\n1\n2\n3\n")
    getattr(inst, op)(target_line=ANCHOR, file_path=str(path), code_to_add=CODE)
    assert CODE in path.read_text()
    with pytest.raises(TypeError, match=rf"{op}\(\) missing 1 required positional argument: 'target_line'"):
        getattr(inst, op)(str(path), CODE)
    with pytest.raises(TypeError, match=rf"{op}\(\) got multiple values for argument 'file_path'"):
        getattr(inst, op)(str(path), CODE, ANCHOR, file_path="x")
    with pytest.raises(TypeError, match=rf"{op}\(\) got an unexpected keyword argument 'target'"):
        getattr(inst, op)(str(path), CODE, target=ANCHOR)
    with pytest.raises(TypeError, match=rf"{op}\(\) takes 3 positional arguments but 4 were given"):
        getattr(inst, op)(str(path), CODE, ANCHOR, 4)


def vectorcall(fn, args, kwnames):
    """fn called as C code may call it: positional `args` then the values of
    `kwnames`, a tuple that need not hold strs (a Python call refuses those
    before the function is reached)."""
    api = ctypes.pythonapi
    api.PyObject_Vectorcall.restype = ctypes.py_object
    api.PyObject_Vectorcall.argtypes = [ctypes.py_object, ctypes.POINTER(ctypes.py_object), ctypes.c_size_t,
                                        ctypes.py_object]
    stack = (ctypes.py_object * len(args))(*args)
    return api.PyObject_Vectorcall(fn, stack, len(args) - len(kwnames), kwnames)


@pytest.mark.parametrize("module, name", [
    ("installer", "add_code_after_line"), ("installer", "delete_blocks_from_js_file"), ("plugin", "switch_color"),
])
def test_a_keyword_that_is_no_str_gets_the_runtimes_message(inst, tmp_path, module, name):
    import Velmorin
    fn = getattr(inst if module == "installer" else Velmorin, name)
    with pytest.raises(TypeError, match=rf"^{name}\(\) keywords must be strings$"):
        vectorcall(fn, (str(tmp_path / "f.txt"), "x", "y"), (1,))


@pytest.mark.parametrize("op, args", [("add_code_after_line", (CODE, ANCHOR)), ("delete_blocks_from_html_file", (["x"],))])
def test_a_path_that_is_also_a_number_is_read_by_open_and_edited(inst, tmp_path, capsys, op, args):
    # open() may take such an object for a descriptor first: the edit leaves
    # the reading to it, and opens and locks the page by its path to write.
    class NumberPath:
        def __init__(self, path):
            self.path = path

        def __fspath__(self):
            return self.path

        def __float__(self):
            return 1.5

    page = tmp_path / "index.html"
    page.write_bytes(b"a\nANCHOR\nx\nb\n")
    getattr(inst, op)(NumberPath(str(page)), *args)
    assert capsys.readouterr().out == ""
    expected = tmp_path / "expected"
    expected.write_bytes(b"a\nANCHOR\nx\nb\n")
    getattr(oracle, op)(str(expected), *args)
    assert page.read_bytes() == expected.read_bytes()
    assert leftovers(tmp_path, ["index.html", "expected"]) == []
