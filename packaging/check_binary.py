"""What a shipped module exports and which libraries it loads.

usage: python packaging/check_binary.py MODULE_FILE...

Every module must export its PyInit_ entry point alone and need nothing but
the Python runtime and the system and C/C++ runtime libraries. Read with
binutils (nm, readelf) on Linux, with MSVC's dumpbin on Windows, and a
Windows module on Linux (the MinGW-w64 cross-build) with MinGW's objdump -p;
prints what it found and exits 1 on any problem.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys

# Linux: an extension module leaves the Python symbols to the interpreter.
ELF_ALLOWED = re.compile(r"^(libstdc\+\+\.so\.6|libm\.so\.6|libgcc_s\.so\.1|libc\.so\.6|ld-linux-x86-64\.so\.2)$")
# Windows: the runtime's python312.dll, the system (KERNEL32, and msvcrt,
# the system's C runtime that MinGW-w64 builds use), the C runtime of MSVC
# builds (the universal CRT and VCRUNTIME, which CPython ships) and the C++
# library MSVCP140 of the same Visual C++ redistributable.
PE_ALLOWED = re.compile(r"^(python312\.dll|kernel32\.dll|msvcrt\.dll|vcruntime140(_1)?\.dll"
                        r"|msvcp140(_1|_2|_atomic_wait)?\.dll|api-ms-win-crt-[a-z0-9-]+\.dll)$", re.IGNORECASE)
MINGW_OBJDUMP = "x86_64-w64-mingw32-objdump"


def tool_output(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def dumpbin():
    """dumpbin on PATH, else the one of the newest Visual Studio with the C++ tools."""
    found = shutil.which("dumpbin")
    if found:
        return found
    vswhere = pathlib.Path(os.environ.get("ProgramFiles(x86)", r"C:\Program Files (x86)"),
                           "Microsoft Visual Studio", "Installer", "vswhere.exe")
    if vswhere.exists():
        paths = tool_output(str(vswhere), "-latest", "-products", "*", "-find",
                            r"VC\Tools\MSVC\**\bin\Hostx64\x64\dumpbin.exe").split()
        if paths:
            return paths[-1]
    raise SystemExit("check_binary: no dumpbin (install Visual Studio's C++ tools)")


def available():
    """Whether the tools that read this platform's module files are here."""
    if sys.platform == "win32":
        try:
            dumpbin()
        except SystemExit:
            return False
        return True
    return all(shutil.which(tool) for tool in ("nm", "readelf"))


def pe_by_objdump(path):
    """Exports and imported DLLs of a Windows module, from objdump's private headers."""
    text = tool_output(shutil.which(MINGW_OBJDUMP) or MINGW_OBJDUMP, "-p", str(path))
    table = text.split("[Ordinal/Name Pointer] Table", 1)
    exported = re.findall(r"^\s+\[\s*\d+\]\s+(\S+)\s*$", table[1].split("\n\n", 1)[0], re.MULTILINE) if len(table) > 1 else []
    needed = re.findall(r"^\s+DLL Name: (\S+)\s*$", text, re.MULTILINE)
    return exported, needed, PE_ALLOWED


def exports_and_needs(path):
    if path.suffix == ".pyd" and sys.platform != "win32":
        return pe_by_objdump(path)
    if path.suffix == ".pyd":
        tool = dumpbin()
        exports = tool_output(tool, "/nologo", "/exports", str(path))
        # The table: ordinal, hint, RVA, name.
        exported = re.findall(r"^\s+\d+\s+[0-9A-F]+\s+[0-9A-F]{8}\s+(\S+)", exports, re.MULTILINE)
        dependents = tool_output(tool, "/nologo", "/dependents", str(path))
        needed = re.findall(r"^\s+(\S+\.dll)\s*$", dependents, re.MULTILINE | re.IGNORECASE)
        return exported, needed, PE_ALLOWED
    exported = [line.split()[-1] for line in tool_output("nm", "-D", "--defined-only", str(path)).splitlines()
                if line.strip()]
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", tool_output("readelf", "-d", "-W", str(path)))
    return exported, needed, ELF_ALLOWED


def problems(path, module, verbose=True):
    """What is wrong with the module file `path` of `module`, as lines; empty when nothing."""
    path = pathlib.Path(path)
    exported, needed, allowed = exports_and_needs(path)
    if verbose:
        print(f"{path.name}: exports {' '.join(exported) or 'nothing'}; needs {' '.join(needed) or 'nothing'}")
    found = []
    if exported != [f"PyInit_{module}"]:
        found.append(f"exports {exported}, not PyInit_{module} alone")
    extra = [name for name in needed if not allowed.match(name)]
    if extra:
        found.append(f"needs {', '.join(extra)}")
    return found


def main(argv):
    failed = False
    for name in argv:
        module = pathlib.Path(name).name.split(".", 1)[0]
        for line in problems(name, module):
            print(f"check_binary: {pathlib.Path(name).name}: {line}", file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
