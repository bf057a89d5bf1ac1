"""Release package of the two deployable modules, on Linux and on Windows alike.

usage: python packaging/make_dist.py BUILD_DIR OUT_DIR [--sender ADDRESS] [--cmake CMAKE] [--extra FILE...]
                                     [--cross-windows --cmake-arg=-DNAME=VALUE...]

Builds both modules in Release without the test hooks (Ninja on Linux, the
Visual Studio generator for x64 on Windows; with --cross-windows, Ninja and
the MinGW-w64 cross-build that the --cmake-arg arguments configure, as `make
dist-windows` passes them), checks that each exports only its PyInit_ entry
point and needs only the Python runtime and system libraries, then puts into
OUT_DIR: the modules (stripped, except from MSVC), INSTALL.md with the version
written in, the player's check velmorin_check.py with the version and the
modules' checksums written in, each --extra file (the odds tool's wheel),
SHA256SUMS, and velmorin-VERSION-TAG.zip holding the same files in a folder
velmorin-VERSION. Only what this script makes in OUT_DIR is replaced. An
empty --sender drops any sender address an earlier configuration cached, so
the CMake files' default applies again; the script then says, in a warning
line, that the package sends its reports from that placeholder.
"""
import argparse
import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "packaging"))
import check_binary  # noqa: E402

MODULES = ("Velmorin", "Add_strategy_Velmorin")
CHECK = "velmorin_check.py"
WINDOWS = sys.platform == "win32"


def default_cmake():
    venv = ROOT / ".venv" / ("Scripts/cmake.exe" if WINDOWS else "bin/cmake")
    return str(venv) if venv.exists() else (shutil.which("cmake") or "cmake")


def run(*command, quiet=False):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL if quiet else None)


def build(cmake, build_dir, sender, cross_args):
    generator = ["-A", "x64"] if WINDOWS else ["-G", "Ninja", *cross_args]
    sender_arg = f"-DVELMORIN_REPORT_SENDER_ADDRESS={sender}" if sender else "-UVELMORIN_REPORT_SENDER_ADDRESS"
    run(cmake, "-S", str(ROOT), "-B", str(build_dir), *generator, "-DCMAKE_BUILD_TYPE=Release",
        "-DVELMORIN_SANITIZE=OFF", "-DVELMORIN_TEST_HOOKS=OFF", "-DVELMORIN_ABI_PROBE=OFF", f"-DPython_EXECUTABLE={sys.executable}",
        sender_arg, quiet=True)
    run(cmake, "--build", str(build_dir), "--config", "Release")
    return (build_dir / "velmorin-version.txt").read_text().strip()


def built_module(lib, name, pyd=WINDOWS):
    pattern = f"{name}.cp312-*.pyd" if pyd else f"{name}.cpython-312*.so"
    found = sorted(lib.glob(pattern))
    if not found:
        raise SystemExit(f"make-dist: {name} was not built in {lib}")
    return found[0]


def strip_tool(build_dir):
    for line in (build_dir / "CMakeCache.txt").read_text().splitlines():
        if line.startswith("CMAKE_STRIP:FILEPATH="):
            tool = line.split("=", 1)[1]
            if tool and os.access(tool, os.X_OK):
                return tool
    return shutil.which("strip") or "strip"


def cached_sender(build_dir):
    for line in (build_dir / "CMakeCache.txt").read_text().splitlines():
        if line.startswith("VELMORIN_REPORT_SENDER_ADDRESS:"):
            return line.split("=", 1)[1]
    return ""


def check_script(version, digests):
    """The player's check with the package's version and the modules' SHA-256 written in."""
    text = (ROOT / "packaging" / CHECK).read_text()
    for placeholder, value in (('VERSION = "@VERSION@"', f"VERSION = {version!r}"),
                               ("DIGESTS = {}", f"DIGESTS = {digests!r}")):
        if text.count(placeholder) != 1:
            raise SystemExit(f"make-dist: {CHECK} has no line {placeholder!r} to write the package's value into")
        text = text.replace(placeholder, value)
    return text


def clear_previous(out):
    """Removes what an earlier run put into `out`, nothing else."""
    for path in out.iterdir():
        ours = path.name in ("INSTALL.md", "SHA256SUMS", CHECK) or (
            path.name.startswith("velmorin_odds-") and path.suffix == ".whl") or (
            path.name.startswith("velmorin-") and path.suffix == ".zip") or any(
            path.name.startswith(name + ".") and path.suffix in (".so", ".pyd") for name in MODULES)
        if ours and path.is_file():
            path.unlink()


def sha256_lines(out, names):
    """The lines of `sha256sum`'s output, which `sha256sum -c` reads back."""
    return "".join(f"{hashlib.sha256((out / n).read_bytes()).hexdigest()}  {n}\n" for n in names)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Release package of the two deployable modules.")
    parser.add_argument("build_dir", type=pathlib.Path)
    parser.add_argument("out_dir", type=pathlib.Path)
    parser.add_argument("--sender", default=os.environ.get("REPORT_SENDER", ""),
                        help="sender address of the report e-mail baked in (default: REPORT_SENDER)")
    parser.add_argument("--cmake", default=os.environ.get("CMAKE") or default_cmake())
    parser.add_argument("--cross-windows", action="store_true",
                        help="cross-build for Windows (the toolchain and the Python given with --cmake-arg)")
    parser.add_argument("--cmake-arg", action="append", default=[], help="one more argument for the configuration")
    parser.add_argument("--extra", action="append", default=[], type=pathlib.Path,
                        help="one more file for the package (the odds tool's wheel)")
    args = parser.parse_args(argv)
    pyd = WINDOWS or args.cross_windows

    missing = [str(path) for path in args.extra if not path.is_file()]
    if missing:
        raise SystemExit(f"make-dist: no file {', '.join(missing)}")
    version = build(args.cmake, args.build_dir, args.sender, args.cmake_arg)
    out = args.out_dir
    out.mkdir(parents=True, exist_ok=True)
    clear_previous(out)

    names, digests = [], {}
    for name in MODULES:
        built = built_module(args.build_dir / "lib", name, pyd)
        target = out / built.name
        if WINDOWS:
            shutil.copyfile(built, target)  # MSVC keeps the symbols in the .pdb
        else:
            run(strip_tool(args.build_dir), "--strip-all", "-o", str(target), str(built))
        # A MinGW-w64 link writes its map, whose cross references show the
        # product's C runtime calls.
        link_map = args.build_dir / "link-maps" / f"{name}.map" if args.cross_windows else None
        problems = check_binary.problems(target, name, link_map=link_map)
        if problems:
            raise SystemExit(f"make-dist: {target.name}: " + "; ".join(problems))
        names.append(target.name)
        digests[name] = hashlib.sha256(target.read_bytes()).hexdigest()

    notes = (ROOT / "packaging" / "INSTALL.md").read_bytes().replace(b"@VERSION@", version.encode())
    (out / "INSTALL.md").write_bytes(notes)
    names.append("INSTALL.md")
    (out / CHECK).write_text(check_script(version, digests), newline="\n")
    names.append(CHECK)
    for extra in args.extra:
        shutil.copyfile(extra, out / extra.name)
        names.append(extra.name)
    (out / "SHA256SUMS").write_bytes(sha256_lines(out, names).encode())

    tag = built_module(args.build_dir / "lib", MODULES[0], pyd).name[len(MODULES[0]) + 1:].rsplit(".", 1)[0]
    archive = out / f"velmorin-{version}-{tag}.zip"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as zf:
        for name in names + ["SHA256SUMS"]:
            zf.write(out / name, f"velmorin-{version}/{name}")
    print(f"make-dist: Velmorin {version}: {out} holds {' '.join(names)} SHA256SUMS {archive.name}")
    if not args.sender:
        print(f"make-dist: warning: no REPORT_SENDER given: the reports of this package are sent from "
              f"{cached_sender(args.build_dir)}, a placeholder, wherever VELMORIN_REPORT_SENDER_ADDRESS is not set",
              file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
