"""What an edit leaves when it is killed or meets a full volume, and what the
next edit makes of it: the page comes back whole from the recovery copy
beside it, the copy is removed by the next edit of any user who may, files
that are not such copies stay, and the page keeps its own file with its
mode, attributes and flags.

The copy is `.<page>.velmorin.tmp` beside the page; its first line says
whether it still guards an edit ("live") or not ("done")."""
import contextlib
import os
import shutil
import stat
import subprocess
import tempfile

import pytest

from support.child import run_python, subprocess_env
from support.installer import ANCHOR, CODE, edited, fill, leftovers, make_home
from support.modules import built_installer

ORIGINAL = b"<html>\nANCHOR\n" + b"<div class='gone'>\n<p>x</p>\n</div>\n" * 40 + b"</html>\n"
LIVE = b"velmorin page copy: live\n"
posix = pytest.mark.needs("posix_file_modes")
root = pytest.mark.needs("linux_root")


def copy_of(page):
    return page.with_name(f".{page.name}.velmorin.tmp")




# The child edits argv[1] with argv[2] and kills itself where told: at the
# first write into the page, or once every piece is in but before the page
# is shortened to them.
KILLED = """
    import builtins, contextlib, io, os, signal, sys
    page, op, where = sys.argv[1], sys.argv[2], sys.argv[3]
    real_open = builtins.open

    def die():
        os.kill(os.getpid(), signal.SIGKILL if hasattr(signal, "SIGKILL") else signal.SIGTERM)

    class Killing:
        def __init__(self, real):
            self.real = real

        def __getattr__(self, name):
            return getattr(self.real, name)

        def __enter__(self):
            return self

        def __exit__(self, *exc):
            if where == "before shortening":
                self.real.flush()
                die()
            return self.real.__exit__(*exc)

        def write(self, text):
            if where == "at the first write":
                self.real.write("KILLED HERE")
                self.real.flush()
                die()
            return self.real.write(text)

    def killing_open(file, mode="r", *args, **kwargs):
        real = real_open(file, mode, *args, **kwargs)
        return Killing(real) if "x" in mode else real

    with contextlib.redirect_stdout(io.StringIO()):  # its own run finds no front end
        import Add_strategy_Velmorin as m
    builtins.open = killing_open
    if op == "add_code_after_line":
        m.add_code_after_line(page, "\\nNEW 1\\nNEW 2\\n", "ANCHOR")
    else:
        m.delete_blocks_from_html_file(page, ["class='gone'"])
"""

EDITS = {"add_code_after_line": (CODE, ANCHOR), "delete_blocks_from_html_file": (["class='gone'"],)}


def killed_edit(home, page, op, where):
    proc = run_python(KILLED, str(page), op, where, env=subprocess_env(home, only=True), cwd=home)
    assert proc.returncode != 0 and proc.stderr == "", proc
    return proc


@pytest.mark.parametrize("op, where", [("add_code_after_line", "at the first write"),
                                       ("delete_blocks_from_html_file", "at the first write"),
                                       ("delete_blocks_from_html_file", "before shortening")])
def test_an_edit_killed_while_it_writes_the_page_is_undone_by_the_next_edit(inst, tmp_path, capsys, op, where):
    home = make_home(tmp_path / "home", front_end=False)
    front = tmp_path / "front"
    front.mkdir()
    page = front / "index.html"
    page.write_bytes(ORIGINAL)
    killed_edit(home, page, op, where)
    assert page.read_bytes() not in (ORIGINAL, edited(ORIGINAL, op, EDITS[op]))  # the kill did cut it
    assert copy_of(page).read_bytes().startswith(LIVE)
    # The next edit finds the old page back first: the new text comes once.
    inst.add_code_after_three_lines(str(page), "\nLATER\n", ANCHOR)
    assert capsys.readouterr().out == ""
    assert page.read_bytes() == edited(ORIGINAL, "add_code_after_three_lines", ("\nLATER\n", ANCHOR))
    assert leftovers(front, ["index.html"]) == []


@posix
@pytest.mark.parametrize("name", ["\udcff\udcfe.html", b"\xff\xfe.html"], ids=["str", "bytes"])
def test_a_copy_beside_a_page_whose_name_is_not_utf8_is_put_back_and_removed(inst, tmp_path, name):
    home = make_home(tmp_path / "home", front_end=False)
    front = tmp_path / "front"
    front.mkdir()
    page = front / os.fsdecode(name)
    page.write_bytes(ORIGINAL)
    killed_edit(home, page, "add_code_after_line", "at the first write")
    assert copy_of(page).exists()
    path = os.path.join(os.fsencode(front), name) if isinstance(name, bytes) else str(page)
    inst.delete_blocks_from_html_file(path, ["nothing"])
    assert page.read_bytes() == ORIGINAL
    assert os.listdir(front) == [page.name]


@pytest.fixture
def shared():
    """A folder that other users may enter, holding a copy of the installer."""
    folder = tempfile.mkdtemp(prefix="velmorin-shared-")
    os.chmod(folder, 0o755)
    home = make_home(type(built_installer())(folder), front_end=False)
    yield home
    shutil.rmtree(folder)


@root
def test_a_copy_left_by_a_killed_root_edit_of_another_users_page_is_put_back_by_that_user(shared):
    front = shared / "front"
    front.mkdir()
    os.chown(front, 1, 1)  # daemon's folder and page
    page = front / "index.html"
    page.write_bytes(ORIGINAL)
    os.chown(page, 1, 1)
    page.chmod(0o640)
    killed_edit(shared, page, "add_code_after_line", "at the first write")
    copy = copy_of(page)
    assert (os.stat(copy).st_uid, stat.S_IMODE(os.stat(copy).st_mode)) == (1, 0o600)
    proc = run_python(f"""
        import contextlib, io, os
        os.setgroups([])
        os.setresgid(1, 1, 1)
        os.setresuid(1, 1, 1)
        with contextlib.redirect_stdout(io.StringIO()):
            import Add_strategy_Velmorin as m
        m.add_code_after_line({str(page)!r}, "\\nLATER\\n", "ANCHOR")
    """, env=subprocess_env(shared, only=True), cwd=shared)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "", "")
    assert page.read_bytes() == edited(ORIGINAL, "add_code_after_line", ("\nLATER\n", ANCHOR))
    assert os.listdir(front) == ["index.html"]


def copy_header(status, size):
    return LIVE + f"{status.st_dev} {status.st_ino}\n{size}\n".encode()


def checksum(data):
    """The copy's checksum: FNV-1a's step over little-endian 8-byte words,
    then over the last bytes."""
    value, whole = 14695981039346656037, len(data) - len(data) % 8
    for step in [int.from_bytes(data[i:i + 8], "little") for i in range(0, whole, 8)] + list(data[whole:]):
        value = ((value ^ step) * 1099511628211) % 2 ** 64
    return f"{value:016x}\n".encode()


# What lies under the copy's name before an edit, and whether the edit takes
# it for a copy of its own (and so removes it). A copy that is whole and
# guards this very page would be put back; none of these is.
def torn(page):
    return copy_header(os.stat(page), 500) + b"part of the old page"


def stale(page):
    other = b"another file's text, some words long\n"
    return copy_header(os.stat(page.parent), len(other)) + other + checksum(other)


def done(page):
    return b"velmorin page copy: done\n" + torn(page)[len(LIVE):]


def made_empty(page):  # killed right after the copy's creation
    return b""


def first_line_cut(page):
    return LIVE[:11]


def foreign(page):
    return b"the user's own notes\n"


def wrong_checksum(page):
    body = b"<html>\nANCHOR\n</html>\n"
    return copy_header(os.stat(page), len(body)) + body + b"0123456789abcdef\n"


@pytest.mark.parametrize("content, removed", [(torn, True), (stale, True), (done, True), (wrong_checksum, True),
                                              (made_empty, True), (first_line_cut, True), (foreign, False)])
def test_what_lies_under_the_copys_name_is_removed_only_when_it_is_such_a_copy(inst, tmp_path, capsys, content,
                                                                               removed):
    page = tmp_path / "index.html"
    page.write_bytes(ORIGINAL)
    under_the_name = content(page)
    copy_of(page).write_bytes(under_the_name)
    inst.add_code_after_line(str(page), CODE, ANCHOR)
    assert capsys.readouterr().out == ""
    assert page.read_bytes() == edited(ORIGINAL, "add_code_after_line", (CODE, ANCHOR))
    if removed:
        assert leftovers(tmp_path, ["index.html"]) == []
    else:
        assert copy_of(page).read_bytes() == under_the_name


@pytest.mark.parametrize("body", [b"", b"<p>ANCHOR</p>\n", ORIGINAL + b"odd tail"], ids=["empty", "short", "long"])
def test_a_whole_copy_guarding_the_page_is_put_back_before_the_edit(inst, tmp_path, capsys, body):
    page = tmp_path / "index.html"
    page.write_bytes(b"KILLED HERE" + ORIGINAL[11:] + b"\nstale tail of a longer text\n")
    copy_of(page).write_bytes(copy_header(os.stat(page), len(body)) + body + checksum(body))
    inst.add_code_after_line(str(page), CODE, ANCHOR)
    printed = capsys.readouterr().out
    if ANCHOR.encode() in body:
        assert printed == "" and page.read_bytes() == edited(body, "add_code_after_line", (CODE, ANCHOR))
    else:
        assert printed == "Target line 'ANCHOR' not found in file. Code not added.\n" and page.read_bytes() == body
    assert leftovers(tmp_path, ["index.html"]) == []


@posix
def test_files_named_like_copies_are_never_removed(inst, tmp_path, capsys):
    page = tmp_path / "index.html"
    page.write_bytes(ORIGINAL)
    keep = {".index.html.0123456789ab.tmp": "the user's own", ".index.html.velmorin.tmp.bak": "also",
            "index.html.velmorin.tmp": "and this"}
    for name, text in keep.items():
        (tmp_path / name).write_text(text)
    os.mkfifo(tmp_path / ".scripts.js.velmorin.tmp")  # a FIFO under a copy's name holds nothing up
    (tmp_path / "scripts.js").write_text("ANCHOR\n")
    inst.add_code_after_line(str(page), CODE, ANCHOR)
    inst.add_code_after_line(str(tmp_path / "scripts.js"), CODE, ANCHOR)
    assert capsys.readouterr().out == ""
    assert all((tmp_path / name).read_text() == text for name, text in keep.items())
    assert stat.S_ISFIFO(os.lstat(tmp_path / ".scripts.js.velmorin.tmp").st_mode)
    assert (tmp_path / "scripts.js").read_text() == "ANCHOR" + CODE


@root
@pytest.mark.parametrize("case", ["own set-uid page", "own set-gid page", "trusted attribute", "inode flags"])
def test_the_page_keeps_its_mode_attributes_and_flags(shared, case):
    home = shared
    front = shared / "front"
    front.mkdir()
    page = front / "index.html"
    page.write_bytes(ORIGINAL)
    user = 0
    if case in ("own set-uid page", "own set-gid page", "trusted attribute"):
        os.chown(front, 1, 1)
        os.chown(page, 1, 1)
        user = 1
    page.chmod({"own set-uid page": 0o4755, "own set-gid page": 0o2755}.get(case, 0o644))
    if case == "trusted attribute":
        os.setxattr(page, "trusted.origin", b"host")
    if case == "inode flags":
        subprocess.run(["chattr", "+d", "+A", str(page)], check=True)
    before = (os.stat(page).st_ino, stat.S_IMODE(os.stat(page).st_mode), os.listxattr(page),
              subprocess.run(["lsattr", "-d", str(page)], capture_output=True, text=True, check=True).stdout)
    proc = run_python(f"""
        import contextlib, io, os
        os.setgroups([])
        os.setresgid({user}, {user}, {user})
        os.setresuid({user}, {user}, {user})
        with contextlib.redirect_stdout(io.StringIO()):
            import Add_strategy_Velmorin as m
        m.add_code_after_line({str(page)!r}, {CODE!r}, {ANCHOR!r})
    """, env=subprocess_env(home, only=True), cwd=home)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "", "")
    after = (os.stat(page).st_ino, stat.S_IMODE(os.stat(page).st_mode), os.listxattr(page),
             subprocess.run(["lsattr", "-d", str(page)], capture_output=True, text=True, check=True).stdout)
    assert after == before
    if case == "trusted attribute":
        assert os.getxattr(page, "trusted.origin") == b"host"
    assert page.read_bytes() == edited(ORIGINAL, "add_code_after_line", (CODE, ANCHOR))


@contextlib.contextmanager
def ext2_volume(folder, size="1M"):
    """A small ext2 volume, a file system without fallocate (root)."""
    image = folder.with_suffix(".img")
    subprocess.run(["truncate", "-s", size, str(image)], check=True)
    subprocess.run(["mkfs.ext2", "-q", "-F", str(image)], check=True)
    folder.mkdir()
    subprocess.run(["mount", "-o", "loop", str(image), str(folder)], check=True)
    try:
        yield folder
    finally:
        subprocess.run(["chattr", "-R", "-i", str(folder)], capture_output=True)
        subprocess.run(["umount", str(folder)], check=True)
        image.unlink()


@root
@pytest.mark.parametrize("folder", ["open", "closed to new files"])
def test_a_full_volume_without_fallocate_leaves_the_page_as_it_was(inst, tmp_path, capsys, folder):
    # Some pages of memory long, so that a write over it could change its
    # start before it runs out of room for the new end.
    original = b"<html>\nANCHOR\n" + b"x" * 10000 + b"\n</html>\n"
    with ext2_volume(tmp_path / "volume") as volume:
        front = volume / "front"
        front.mkdir()
        page = front / "index.html"
        page.write_bytes(original)
        fill(volume)
        if folder == "closed to new files":
            subprocess.run(["chattr", "+i", str(front)], check=True)
        inst.add_code_after_line(str(page), "\n" + "z" * 8000, ANCHOR)
        assert capsys.readouterr().out.startswith("An error occurred: [Errno 28] No space left on device")
        assert page.read_bytes() == original
        subprocess.run(["chattr", "-i", str(front)], check=True)
        assert os.listdir(front) == ["index.html"]
        (volume / "filler").unlink()
        inst.add_code_after_line(str(page), "\n" + "z" * 8000, ANCHOR)  # room again
        assert capsys.readouterr().out == ""
        assert page.read_bytes() == edited(original, "add_code_after_line", ("\n" + "z" * 8000, ANCHOR))
