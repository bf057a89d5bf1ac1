"""What the installer's rewrite keeps of the user's page under a full
volume, a rival installer, a hostile folder, other users, odd files and
killed runs: the page is edited whole or left as it was, never cut, doubled,
opened to others or stripped of its owner, ACLs or attributes.

Each case has a small fixture of its own: a tiny tmpfs volume, a second
installer process, a child that runs as another user, a device node."""
import contextlib
import errno
import os
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import textwrap

import pytest

import installer_oracle as oracle
from support.child import run_python, subprocess_env
from support.installer import ANCHOR, CODE, CopyWatch, edited, fill, make_home
from support.modules import built_installer

root = pytest.mark.needs("linux_root")
posix = pytest.mark.needs("posix_file_modes")




def copies_beside(folder, name="index.html"):
    return sorted(n for n in os.listdir(folder) if n.startswith(f".{name}.") and n.endswith(".tmp"))


@contextlib.contextmanager
def tiny_volume(folder, size="64k"):
    folder.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", str(folder)], check=True)
    try:
        yield folder
    finally:
        subprocess.run(["chattr", "-R", "-i", "-a", str(folder)], capture_output=True)
        subprocess.run(["umount", str(folder)], check=True)


@contextlib.contextmanager
def attribute(folder, flag):
    """chattr +flag on the folder for the block (root)."""
    subprocess.run(["chattr", f"+{flag}", str(folder)], check=True)
    try:
        yield
    finally:
        subprocess.run(["chattr", f"-{flag}", str(folder)], check=True)


# ---- the in-place route --------------------------------------------------------------

def page_of(size):
    """A page of exactly `size` bytes that holds the anchor and ends in </html>."""
    head = b"<html>\nANCHOR\n"
    tail = b"</body>\n</html>\n"
    filler = size - len(head) - len(tail)
    return head + (b"x" * 63 + b"\n") * (filler // 64) + b"y" * (filler % 64) + tail


@root
@pytest.mark.parametrize("route", ["hard link", "closed folder", "append-only folder"])
def test_an_in_place_edit_on_a_full_volume_leaves_the_page_as_it_was(inst, tmp_path, capsys, route):
    original = page_of(4015)
    with tiny_volume(tmp_path / "volume") as volume:
        front = volume / "front"
        front.mkdir()
        page = front / "index.html"
        page.write_bytes(original)
        if route == "hard link":
            os.link(page, volume / "other-name.html")
        fill(volume)
        flag = {"closed folder": "i", "append-only folder": "a"}.get(route)
        with attribute(front, flag) if flag else contextlib.nullcontext():
            inst.add_code_after_line(str(page), "\n" + "z" * 87, ANCHOR)  # 4015 bytes become 4103
        assert capsys.readouterr().out.startswith("An error occurred: [Errno 28] No space left on device")
        assert page.read_bytes() == original
        assert copies_beside(front) == []


class WatchedOs:
    """The module's `os`, noting each os.write and os.ftruncate with what the
    page held at that moment (read through its other name)."""

    def __init__(self, other_name):
        self.other_name, self.calls = other_name, []

    def __getattr__(self, name):
        real = getattr(os, name)
        if name not in ("write", "ftruncate", "truncate"):
            return real

        def watched(fd, data):
            self.calls.append((name, len(data) if name == "write" else data, self.other_name.read_bytes()))
            return real(fd, data)
        return watched


@pytest.mark.parametrize("op, args", [
    ("add_code_after_line", (CODE * 40, ANCHOR)),
    ("delete_blocks_from_html_file", (["<div class='x'>"],)),
])
def test_an_in_place_edit_changes_nothing_before_its_one_write_and_shortens_last(inst, tmp_path, monkeypatch, op,
                                                                                  args):
    # A name too long for the recovery copy beside it: the edit without a copy.
    original = b"<html>\nANCHOR\n" + b"<div class='x'>\n<p>gone</p>\n</div>\n" * 2000 + b"</html>\n"
    page = tmp_path / ("p" * 240 + ".html")
    page.write_bytes(original)
    other = tmp_path / "other-name.html"
    os.link(page, other)
    watched = WatchedOs(other)
    monkeypatch.setattr(inst, "os", watched)
    getattr(inst, op)(str(page), *args)
    monkeypatch.undo()
    expected = edited(original, op, args)
    assert page.read_bytes() == expected != original
    writes = [call for call in watched.calls if call[0] == "write"]
    assert len(writes) == 1, watched.calls
    if len(writes[0][2]) > len(original) >= writes[0][1]:
        # No room could be reserved (Wine): the new tail went first, beyond
        # the old end, and the one write then covers the old bytes.
        assert writes[0][2] == original + expected[len(original):] and writes[0][1] == len(original)
    else:
        assert writes[0] == ("write", len(expected), original)  # nothing changed before the write
    assert [call[0] for call in watched.calls] == ["write", "ftruncate"]
    assert watched.calls[1][1] == len(expected)
    assert sorted(os.listdir(tmp_path)) == sorted([page.name, other.name])


# ---- two installers at once ------------------------------------------------------------

# The child installs; its first read of index.html starts
# a rival installer and gives it a second to finish first (less than the
# rival's wait for the lock, which this child holds meanwhile).
RIVAL_IN_THE_GAP = """
    import builtins, os, subprocess, sys
    real_open = builtins.open
    rival = []

    class Watched:
        def __init__(self, file):
            self.file = file

        def read(self, *args):
            return self.started_rival(self.file.read(*args))

        def readlines(self, *args):
            return self.started_rival(self.file.readlines(*args))

        def started_rival(self, text):
            if not rival:
                rival.append(subprocess.Popen([sys.executable, "-c", "import Add_strategy_Velmorin"],
                                              stdout=subprocess.PIPE, text=True))
                try:
                    rival[0].wait(timeout=1)
                except subprocess.TimeoutExpired:
                    pass
            return text

        def __getattr__(self, name):
            return getattr(self.file, name)

        def __enter__(self):
            return self

        def __exit__(self, *exc):
            self.file.close()

    def is_the_page(file):
        if isinstance(file, int):  # the edit reads through its own descriptor
            return os.path.samestat(os.fstat(file), os.stat("index.html"))
        return isinstance(file, str) and file.endswith("index.html")

    def watched_open(*args, **kwargs):
        page = is_the_page(args[0]) and args[1:2] in ((), ("r",))
        file = real_open(*args, **kwargs)
        return Watched(file) if page else file

    builtins.open = watched_open
    import Add_strategy_Velmorin
    builtins.open = real_open
    print(repr(rival[0].communicate(timeout=60)[0]))
"""


def fragments_once(home):
    html, js = ((home / name).read_text() for name in ("index.html", "scripts.js"))
    return [html.count(oracle.CODE1), html.count(oracle.CODE2), js.count(oracle.CODE3), js.count(oracle.CODE4)]


def installed(tmp_path):
    expected = tmp_path / "expected"
    make_home(expected, module=False)
    oracle.install(str(expected), skip_present=False)
    return {name: (expected / name).read_bytes() for name in ("index.html", "scripts.js")}


@pytest.mark.parametrize("route", ["one name", "hard link"])
def test_a_rival_installer_in_the_gap_between_check_and_edit_adds_nothing_twice(tmp_path, route):
    home = make_home(tmp_path / "home")
    if route == "hard link":
        os.link(home / "index.html", tmp_path / "other-name.html")
    env = subprocess_env(home, only=True)
    proc = run_python(RIVAL_IN_THE_GAP, env=env, cwd=home)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "''\n", "")
    assert fragments_once(home) == [1, 1, 1, 1]
    assert {name: (home / name).read_bytes() for name in ("index.html", "scripts.js")} == installed(tmp_path)


@pytest.mark.parametrize("route", ["one name", "hard link"])
def test_installers_started_together_give_one_whole_installation(tmp_path, route):
    expected = installed(tmp_path)
    for round_ in range(3):
        home = make_home(tmp_path / f"home{round_}")
        if route == "hard link":
            os.link(home / "index.html", tmp_path / f"other-name{round_}.html")
        env = subprocess_env(home, only=True)
        procs = [subprocess.Popen([sys.executable, "-c", "import Add_strategy_Velmorin"], env=env, cwd=home,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for _ in range(6)]
        outputs = [proc.communicate(timeout=120) for proc in procs]
        assert outputs == [("", "")] * 6 and [proc.returncode for proc in procs] == [0] * 6
        assert {name: (home / name).read_bytes() for name in ("index.html", "scripts.js")} == expected
        assert copies_beside(home) == copies_beside(home, "scripts.js") == []


# ---- the copy's metadata -----------------------------------------------------------------

def acl(*entries):
    """A POSIX access or default ACL as the kernel stores it: (tag, perms, id)."""
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", tag, perms, ident) for tag, perms, ident in entries)


ANYONE = 0xFFFFFFFF
USER_OBJ, USER, GROUP_OBJ, MASK, OTHER = 1, 2, 4, 0x10, 0x20
DAEMON, NOBODY = 1, 65534


@root
def test_in_a_setgid_folder_the_copy_is_closed_to_the_folders_group_from_the_start(inst, tmp_path, monkeypatch):
    folder = tmp_path / "front"
    folder.mkdir()
    os.chown(folder, 0, 4242)
    folder.chmod(0o2777)
    page = folder / "index.html"
    page.write_bytes(b"ANCHOR\nsecret\n")
    os.chown(page, 0, 0)
    page.chmod(0o640)
    watch = CopyWatch(lambda fd: os.fstat(fd))
    monkeypatch.setattr(inst, "open", watch, raising=False)
    inst.add_code_after_line(str(page), CODE, ANCHOR)
    monkeypatch.undo()
    first = watch.seen[0]
    assert (first.st_uid, first.st_gid, stat.S_IMODE(first.st_mode)) == (0, 0, 0o640)
    assert page.read_bytes() == edited(b"ANCHOR\nsecret\n")


@posix
def test_a_copy_swapped_for_a_symlink_while_the_page_is_written_opens_and_removes_nothing(inst, tmp_path,
                                                                                          monkeypatch, capsys):
    folder = tmp_path / "front"
    folder.mkdir()
    page = folder / "index.html"
    page.write_bytes(b"ANCHOR\nx\n")
    page.chmod(0o644)
    secret = tmp_path / "secret"
    secret.write_bytes(b"private\n")
    secret.chmod(0o600)

    def swap(fd):
        [name] = copies_beside(folder)
        os.rename(folder / name, tmp_path / "moved-away")
        os.symlink(secret, folder / name)
        return name

    watch = CopyWatch(swap)
    monkeypatch.setattr(inst, "open", watch, raising=False)
    inst.add_code_after_line(str(page), CODE, ANCHOR)
    monkeypatch.undo()
    assert capsys.readouterr().out == ""
    assert page.read_bytes() == edited(b"ANCHOR\nx\n")
    assert secret.read_bytes() == b"private\n" and stat.S_IMODE(os.stat(secret).st_mode) == 0o600
    # The link is not the edit's to remove; the copy it moved is marked done.
    assert (folder / watch.seen[0]).is_symlink()
    assert (tmp_path / "moved-away").read_bytes().startswith(b"velmorin page copy: done\n")


PAGE_ACL = acl((USER_OBJ, 6, ANYONE), (USER, 6, DAEMON), (GROUP_OBJ, 0, ANYONE), (MASK, 6, ANYONE),
               (OTHER, 0, ANYONE))


def metadata(path):
    status = os.stat(path)
    names = sorted(os.listxattr(path))
    return (status.st_uid, status.st_gid, stat.S_IMODE(status.st_mode),
            {name: os.getxattr(path, name) for name in names})


def run_as(uid, gid, home, code):
    """`code` in a child that drops to uid/gid after loading what it needs
    from places only root may read."""
    prelude = f"""
        import codecs, fcntl, os
        os.setgroups([])
        os.setresgid({gid}, {gid}, {gid})
        os.setresuid({uid}, {uid}, {uid})
    """
    return run_python(textwrap.dedent(prelude) + textwrap.dedent(code), env=subprocess_env(home, only=True), cwd=home)


@pytest.fixture
def shared(tmp_path):
    """A folder that other users may enter, holding a copy of the installer."""
    folder = tempfile.mkdtemp(prefix="velmorin-shared-")
    os.chmod(folder, 0o755)
    home = tmp_path.__class__(folder)
    import shutil
    shutil.copy(built_installer(), home)
    yield home
    shutil.rmtree(folder)


@root
@pytest.mark.parametrize("case", ["root, named user in an ACL", "root, user and trusted attributes",
                                  "nobody, allowed by an ACL on daemon's page",
                                  "nobody in the group, set-id page of daemon", "folder default ACL"])
def test_an_edit_keeps_the_pages_owner_acl_and_attributes(shared, case):
    front = shared / "front"
    front.mkdir()
    page = front / "index.html"
    original = b"<p>ANCHOR</p>\n<p>kept</p>\n"
    page.write_bytes(original)
    user, group = 0, 0
    if case == "root, named user in an ACL":
        os.chown(page, 4321, 4322)
        os.setxattr(page, "system.posix_acl_access", PAGE_ACL)
    elif case == "root, user and trusted attributes":
        os.setxattr(page, "user.origin", b"host")
        os.setxattr(page, "trusted.origin", b"host")
    elif case == "nobody, allowed by an ACL on daemon's page":
        os.chown(page, DAEMON, DAEMON)
        os.setxattr(page, "system.posix_acl_access", acl(
            (USER_OBJ, 6, ANYONE), (USER, 6, NOBODY), (GROUP_OBJ, 4, ANYONE), (MASK, 6, ANYONE), (OTHER, 0, ANYONE)))
        front.chmod(0o777)
        user, group = NOBODY, NOBODY
    elif case == "nobody in the group, set-id page of daemon":
        os.chown(front, DAEMON, 4242)
        front.chmod(0o775)
        os.chown(page, DAEMON, 4242)
        page.chmod(0o6775)
        user, group = NOBODY, 4242
    else:
        page.chmod(0o600)
        os.setxattr(front, "system.posix_acl_default", acl(
            (USER_OBJ, 7, ANYONE), (USER, 7, NOBODY), (GROUP_OBJ, 7, ANYONE), (MASK, 7, ANYONE), (OTHER, 7, ANYONE)))
    before = metadata(page)
    proc = run_as(user, group, shared, f"""
        import Add_strategy_Velmorin as m
        m.add_code_after_line({str(page)!r}, {CODE!r}, {ANCHOR!r})
    """)
    assert (proc.returncode, proc.stderr) == (0, ""), proc.stderr
    # Only the import's own run speaks: the folder holds no front end.
    lines = proc.stdout.splitlines()
    assert len(lines) == 4 and all(line.startswith("An error occurred: [Errno 2] ") for line in lines), lines
    assert page.read_bytes() == edited(original)
    after = metadata(page)
    if case == "nobody in the group, set-id page of daemon":
        # Written by another user, as the system treats such a write: the
        # set-id bits go, the owner stays.
        assert after == (DAEMON, 4242, 0o775, {})
    else:
        assert after == before
    assert copies_beside(front) == []


# ---- left copies ------------------------------------------------------------------------

KILLED_AT_THE_COPYS_FIRST_WRITE = """
    import builtins, os, signal
    real_open = builtins.open

    def killing_open(file, mode="r", *args, **kwargs):
        real = real_open(file, mode, *args, **kwargs)
        if "x" in mode:
            real.write("part of the page")
            real.flush()
            os.kill(os.getpid(), signal.SIGKILL)
        return real

    builtins.open = killing_open
    import Add_strategy_Velmorin
"""


@pytest.mark.needs("posix_file_modes")
def test_a_copy_left_by_a_killed_run_is_removed_by_the_next_and_nothing_else(tmp_path):
    home = make_home(tmp_path / "home")
    proc = run_python(KILLED_AT_THE_COPYS_FIRST_WRITE, env=subprocess_env(home, only=True), cwd=home)
    assert proc.returncode == -signal.SIGKILL
    [left] = copies_beside(home)
    # Files that are not certainly such copies stay.
    keep = [".index.html.0123456789AB.tmp", ".index.html.0123.tmp", ".other.html.0123456789ab.tmp",
            "index.html.0123456789ab.tmp"]
    for name in keep:
        (home / name).write_text("the user's own")
    proc = run_python("import Add_strategy_Velmorin", env=subprocess_env(home, only=True), cwd=home)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "", "")
    assert not (home / left).exists()
    assert all((home / name).read_text() == "the user's own" for name in keep)
    assert fragments_once(home) == [1, 1, 1, 1]


@root
def test_a_left_copy_of_another_user_and_a_hard_link_of_the_page_stay(inst, tmp_path):
    folder = tmp_path / "front"
    folder.mkdir()
    page = folder / "index.html"
    page.write_bytes(b"ANCHOR\n")
    foreign = folder / ".index.html.0123456789ab.tmp"
    foreign.write_text("another user's")
    os.chown(foreign, 4321, 4321)
    link = folder / ".index.html.bbbbbbbbbbbb.tmp"
    os.link(page, link)
    inst.delete_blocks_from_html_file(str(page), ["nothing"])
    assert foreign.read_text() == "another user's" and link.exists()


# ---- odd files and refusing file systems ------------------------------------------------

NOT_REGULAR = "An error occurred: Not a regular file: "


@pytest.mark.needs("posix_file_modes", "symlinks")
@pytest.mark.parametrize("kind", ["fifo without writer", "link to /dev/full", "block device node"])
def test_a_page_that_is_no_regular_file_is_refused_at_once(tmp_path, kind):
    home = make_home(tmp_path / "home")
    page = home / "index.html"
    page.unlink()
    if kind == "fifo without writer":
        os.mkfifo(page)
    elif kind == "link to /dev/full":
        page.symlink_to("/dev/full")
    else:
        if os.geteuid() != 0:
            pytest.skip("only root makes device nodes")
        os.mknod(page, stat.S_IFBLK | 0o600, os.makedev(7, 200))
    proc = run_python("""
        import pathlib
        import Add_strategy_Velmorin as m
        for path in (m.file_path_html, pathlib.Path(m.file_path_html)):
            try:
                m.delete_blocks_from_html_file(path, ["x"])
            except OSError as error:
                print(type(error).__name__, error)
    """, env=subprocess_env(home, only=True), cwd=home, timeout=20)
    lines = proc.stdout.splitlines()
    assert lines == [NOT_REGULAR + repr(str(page))] * 2 + [f"OSError Not a regular file: {str(page)!r}"] * 2, \
        proc.stderr
    if kind == "block device node":
        assert stat.S_ISBLK(os.lstat(page).st_mode)
    js = (home / "scripts.js").read_text()
    assert (js.count(oracle.CODE3), js.count(oracle.CODE4)) == (1, 1)


class RefusingOs:
    """The module's `os`, with one call failing as a file system refuses it;
    its error names the descriptor, as the runtime's call by descriptor does."""

    def __init__(self, failing, code):
        self.failing, self.code = failing, code

    def __getattr__(self, name):
        real = getattr(os, name)
        if name not in self.failing:
            return real

        def refuse(fd, *args):
            raise OSError(self.code, os.strerror(self.code), fd)
        return refuse


@pytest.mark.needs("posix_file_modes")
@pytest.mark.parametrize("failing, code", [
    (("chmod", "fchmod"), errno.ENOSYS),  # a FAT volume
    (("chmod", "fchmod"), errno.EPERM),
    (("chown", "fchown"), errno.EINVAL),  # an owner the user namespace does not map
    (("replace",), errno.EBUSY),  # a bind-mounted page
], ids=["no chmod", "chmod refused", "unmapped owner", "bind mount"])
def test_where_the_rename_cannot_keep_the_page_it_is_edited_in_place(inst, tmp_path, capsys, monkeypatch, failing,
                                                                     code):
    page = tmp_path / "index.html"
    page.write_bytes(b"a\nANCHOR\nb\n")
    page.chmod(0o640)
    if "fchown" in failing:
        os.chown(page, os.getuid(), os.getgid() + 1 if os.geteuid() == 0 else os.getgid())
        if os.geteuid() != 0:
            pytest.skip("only root may give the copy another group")
    inode = os.stat(page).st_ino
    monkeypatch.setattr(inst, "os", RefusingOs(failing, code))
    inst.add_code_after_line(str(page), CODE, ANCHOR)
    monkeypatch.undo()
    assert capsys.readouterr().out == ""
    assert page.read_bytes() == edited(b"a\nANCHOR\nb\n")
    assert os.stat(page).st_ino == inode
    assert stat.S_IMODE(os.stat(page).st_mode) == 0o640
    assert copies_beside(tmp_path) == []


@pytest.mark.needs("posix_file_modes")
def test_an_error_names_the_page_never_a_descriptor(inst, tmp_path, capsys, monkeypatch):
    page = tmp_path / "index.html"
    page.write_bytes(b"a\nANCHOR\nb\n")
    monkeypatch.setattr(inst, "os", RefusingOs(("fsync",), errno.EIO))
    inst.add_code_after_line(str(page), CODE, ANCHOR)
    monkeypatch.undo()
    assert capsys.readouterr().out == f"An error occurred: [Errno 5] Input/output error: {str(page)!r}\n"
    assert page.read_bytes() == b"a\nANCHOR\nb\n"


@pytest.mark.needs("posix_file_modes")
def test_a_name_too_long_for_the_temporary_name_is_edited_in_place(inst, tmp_path, capsys):
    page = tmp_path / ("p" * 240 + ".html")
    page.write_bytes(b"ANCHOR\nx\n")
    inst.add_code_after_line(str(page), CODE, ANCHOR)
    assert capsys.readouterr().out == ""
    assert page.read_bytes() == edited(b"ANCHOR\nx\n")


@root
def test_a_bind_mounted_page_and_an_append_only_folder_are_edited_in_place(inst, tmp_path, capsys):
    folder = tmp_path / "front"
    folder.mkdir()
    page = folder / "index.html"
    page.write_bytes(b"ANCHOR\nx\n")
    source = tmp_path / "mounted.html"
    source.write_bytes(b"ANCHOR\ny\n")
    subprocess.run(["mount", "--bind", str(source), str(page)], check=True)
    try:
        inst.add_code_after_line(str(page), CODE, ANCHOR)
    finally:
        subprocess.run(["umount", str(page)], check=True)
    assert capsys.readouterr().out == ""
    assert source.read_bytes() == edited(b"ANCHOR\ny\n")
    assert copies_beside(folder) == []
    with attribute(folder, "a"):
        for _ in range(3):
            inst.delete_blocks_from_html_file(str(page), ["x"])
        inst.add_code_after_line(str(page), CODE, ANCHOR)
        assert copies_beside(folder) == []
    assert capsys.readouterr().out == ""
    assert page.read_bytes() == edited(b"ANCHOR\n")
