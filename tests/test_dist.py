"""The release package made by packaging/make_dist.py (behind `make dist`):
the two modules, stripped, exporting their entry point only, with checksums
that verify, the installation notes, the player's check and the archive, all
named with the version of the CMake project; the modules load from there, and
the check passes them."""
import hashlib
import shutil
import subprocess
import sys
import textwrap
import zipfile

import pytest

from support.child import run_python
from support.modules import HOSTSIM_DIR, ROOT
from support.platform import cmake_executable, project_version

MODULES = ["Velmorin", "Add_strategy_Velmorin"]
SCRIPT = ROOT / "packaging" / "make_dist.py"
DEFAULT_SENDER = b"reports@velmorin.invalid"

pytestmark = pytest.mark.needs("binutils")


WARNING = "make-dist: warning: no REPORT_SENDER given: the reports of this package are sent from "


def make_dist(build, out, sender="", *extra):
    env = {"PATH": f"{ROOT / '.venv' / 'bin'}:/usr/bin:/bin", "HOME": str(build), "CMAKE": cmake_executable(),
           "REPORT_SENDER": sender}
    proc = subprocess.run([sys.executable, str(SCRIPT), str(build), str(out), *extra], env=env, capture_output=True,
                          text=True, timeout=600)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert f"make-dist: Velmorin {project_version()}: " in proc.stdout
    # A package without a sender of its own says so, in a line of its own.
    warned = [line for line in proc.stderr.splitlines() if line.startswith(WARNING)]
    assert warned == ([] if sender else [WARNING + "reports@velmorin.invalid, a placeholder, wherever "
                                                   "VELMORIN_REPORT_SENDER_ADDRESS is not set"]), proc.stderr
    return out


def archive_name(dist):
    tag = module_file(dist, "Velmorin").name[len("Velmorin."):].rsplit(".", 1)[0]
    return f"velmorin-{project_version()}-{tag}.zip"


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    base = tmp_path_factory.mktemp("dist")
    out = base / "dist"
    out.mkdir()
    (out / "unrelated.txt").write_text("kept")  # what the script did not make stays
    return make_dist(base / "build", out), base


def module_file(dist, name):
    [path] = [p for p in dist.iterdir() if p.name.startswith(name + ".cpython-312")]
    return path


def test_package_holds_the_two_modules_notes_and_checksums(package):
    dist, _ = package
    version = project_version()
    names = sorted(p.name for p in dist.iterdir())
    shipped = [module_file(dist, m).name for m in MODULES] + ["INSTALL.md", "velmorin_check.py", "SHA256SUMS"]
    assert names == sorted(shipped + [archive_name(dist), "unrelated.txt"])
    notes = (dist / "INSTALL.md").read_text()
    assert notes == (ROOT / "packaging" / "INSTALL.md").read_text().replace("@VERSION@", version)
    assert notes.startswith(f"# Installing Velmorin {version}\n") and "@VERSION@" not in notes
    assert (dist / "unrelated.txt").read_text() == "kept"
    with zipfile.ZipFile(dist / archive_name(dist)) as archive:
        assert sorted(archive.namelist()) == sorted(f"velmorin-{version}/{n}" for n in shipped)
        for name in shipped:
            assert archive.read(f"velmorin-{version}/{name}") == (dist / name).read_bytes(), name


def test_checksums_verify(package):
    dist, _ = package
    listed = {}
    for line in (dist / "SHA256SUMS").read_text().splitlines():
        digest, name = line.split("  ", 1)
        listed[name] = digest
    assert sorted(listed) == sorted([module_file(dist, m).name for m in MODULES] + ["INSTALL.md", "velmorin_check.py"])
    for name, digest in listed.items():
        assert hashlib.sha256((dist / name).read_bytes()).hexdigest() == digest, name
    proc = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=dist, capture_output=True,
                          text=True)
    assert proc.returncode == 0, proc.stdout + proc.stderr


@pytest.mark.parametrize("name", MODULES)
def test_modules_are_stripped_and_export_their_entry_point_only(package, name):
    path = module_file(package[0], name)
    exported = subprocess.run(["nm", "-D", "--defined-only", str(path)], capture_output=True, text=True,
                              check=True).stdout.split()
    assert exported[-1:] == [f"PyInit_{name}"] and len(exported) == 3
    sections = subprocess.run(["readelf", "-S", "-W", str(path)], capture_output=True, text=True,
                              check=True).stdout
    assert ".dynsym" in sections
    assert ".symtab" not in sections and ".debug" not in sections
    needed = subprocess.run(["readelf", "-d", "-W", str(path)], capture_output=True, text=True, check=True).stdout
    assert "asan" not in needed and "ubsan" not in needed


def test_the_packaging_check_passes_the_package_and_names_a_wrong_export(package):
    import check_binary
    dist, _ = package
    for name in MODULES:
        assert check_binary.problems(module_file(dist, name), name, verbose=False) == []
    assert check_binary.problems(module_file(dist, "Velmorin"), "Add_strategy_Velmorin", verbose=False) == [
        "exports ['PyInit_Velmorin'], not PyInit_Add_strategy_Velmorin alone"]


def test_no_test_only_module_is_shipped(package):
    dist, base = package
    assert not [p for p in dist.iterdir() if p.name.startswith("_")]
    assert not list((base / "build" / "lib").glob("_velmorin_native*"))
    # The test hooks live inside a test build's library: the release one has none.
    assert b"_velmorin_native" not in module_file(dist, "Velmorin").read_bytes()


def test_modules_load_from_the_package(package, tmp_path):
    dist, _ = package
    front = tmp_path / "front"
    front.mkdir()
    shutil.copy(module_file(dist, "Add_strategy_Velmorin"), front)
    code = textwrap.dedent(f"""
        import sys
        sys.path[:0] = [{str(front)!r}, {str(dist)!r}, {str(HOSTSIM_DIR)!r}]
        import Velmorin
        print(Velmorin.__file__.startswith({str(dist)!r}), Velmorin.bet_amount_per_step(2, "Conservative"))
        import Add_strategy_Velmorin as inst
        print(inst.__file__.startswith({str(front)!r}), inst.base_path == {str(front)!r})
    """)
    proc = run_python(code, cwd=tmp_path, env={"PATH": "/usr/bin:/bin"})
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[0] == "True 28"
    # No front end in that folder: both files missing, four error lines.
    assert sum(line.startswith("An error occurred: ") for line in lines[1:]) == 4
    assert lines[-1] == "True True"


def test_sender_address_is_baked_in_and_reset(package):
    _, base = package
    out = base / "sender"
    make_dist(base / "build", out, sender="mailer@deploy.example")
    data = module_file(out, "Velmorin").read_bytes()
    assert b"mailer@deploy.example" in data and DEFAULT_SENDER not in data
    # An empty REPORT_SENDER brings back the default of the CMake files.
    make_dist(base / "build", out)
    data = module_file(out, "Velmorin").read_bytes()
    assert DEFAULT_SENDER in data and b"mailer@deploy.example" not in data


def test_the_shipped_check_carries_the_version_and_the_modules_checksums(package, tmp_path):
    """The package's check, run as a player runs it, passes the package's own modules laid out as a host."""
    dist, _ = package
    host, web = tmp_path / "host", tmp_path / "host" / "web"
    web.mkdir(parents=True)
    shutil.copy(module_file(dist, "Velmorin"), host)
    shutil.copy(module_file(dist, "Add_strategy_Velmorin"), web)
    for page in ("index.html", "scripts.js"):
        shutil.copy(HOSTSIM_DIR / "frontend" / page, web)
    proc = subprocess.run([sys.executable, str(dist / "velmorin_check.py"), str(host), str(web)],
                          env={"PATH": "/usr/bin:/bin"}, capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[0].startswith(f"Velmorin check {project_version()} on CPython 3.12")
    for name, folder in zip(MODULES, (host, web)):
        label = "plug-in" if name == "Velmorin" else "installer"
        path = folder / module_file(dist, name).name
        assert f"  {label:<12}{path}: checksum as in the package of Velmorin {project_version()}" in lines
    assert lines[-1] == "all well: nothing was changed"


def test_extra_files_are_packed_with_their_checksums(package, tmp_path):
    _, base = package
    wheel = tmp_path / "velmorin_odds-0-py3-none-any.whl"
    wheel.write_bytes(b"a stand-in wheel")
    out = make_dist(base / "build", base / "extra", "", f"--extra={wheel}")
    assert (out / wheel.name).read_bytes() == b"a stand-in wheel"
    assert f"{hashlib.sha256(b'a stand-in wheel').hexdigest()}  {wheel.name}" in \
        (out / "SHA256SUMS").read_text().splitlines()
    with zipfile.ZipFile(out / archive_name(out)) as archive:
        assert archive.read(f"velmorin-{project_version()}/{wheel.name}") == b"a stand-in wheel"
    # The next package without it leaves no stale copy behind.
    make_dist(base / "build", out)
    assert not (out / wheel.name).exists()
