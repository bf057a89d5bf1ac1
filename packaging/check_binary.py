"""What a shipped module exports, which libraries it loads and, for a
MinGW-w64 build, which C runtime functions it uses.

usage: python packaging/check_binary.py [--link-maps FOLDER] MODULE_FILE...

Every module must export its PyInit_ entry point alone and need nothing but
the Python runtime and the system and C/C++ runtime libraries. Read with
binutils (nm, readelf) on Linux, with MSVC's dumpbin on Windows, and a
Windows module on Linux (the MinGW-w64 cross-build) with MinGW's objdump -p;
prints what it found and exits 1 on any problem.

A MinGW-w64 module runs on msvcrt.dll, the system's C runtime, while the
official CPython runs on the UCRT: two runtimes, each with its own
environment, file descriptors and streams, locale, time zone and errno. The
product's own code must therefore use no C runtime function that keeps such
state. Two checks hold it to that: the functions a module imports from
msvcrt.dll must be among those GCC's own runtime needs, and, with the link map
(`ld -Map FILE --cref`, which the CMake files write into link-maps/ for a
MinGW-w64 build; FOLDER/<module>.map), the product's objects may call only C
runtime functions that keep no state. The map sees what the import table
cannot: a call served by MinGW-w64's own C library (printf, strtod), or one
of a function that the runtime imports anyway.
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

# What a module may import from msvcrt.dll: the functions that GCC's own
# runtime, linked in statically, needs (libgcc and libgcc_eh, libstdc++,
# winpthread, MinGW-w64's start-up code and C library). Taken from the import
# tables of the four modules of a test build and of the release build, each
# function's callers read in the link maps: none is the product's own code,
# apart from the pure functions of PRODUCT_C_CALLS.
MSVCRT_RUNTIME_NEEDS = frozenset("""
    ___lc_codepage_func ___mb_cur_max_func __iob_func _aligned_free _aligned_malloc _amsg_exit _assert
    _beginthreadex _close _endthreadex _errno _initterm _lock _read _setjmp _strdup _ultoa _unlock abort calloc
    exit fprintf fputc fputs free fwrite localeconv longjmp malloc memchr memcmp memcpy memmove memset printf
    realloc signal strcmp strerror strlen strncmp vfprintf wcslen
""".split())
# What the product's own objects may call of the C runtime (msvcrt.dll's
# functions and MinGW-w64's C library): functions that read and keep no state
# of the runtime's, so that either runtime gives the same answer. Today's
# build calls memcmp, memcpy, memmove, memset, strlen, strcmp and nearbyint
# (which reads the processor's rounding mode, shared by both runtimes).
PRODUCT_C_CALLS = frozenset("memchr memcmp memcpy memmove memset strchr strcmp strlen strncmp nearbyint".split())
# Where Debian's MinGW-w64 keeps its libraries and start-up objects: what is
# not from there is the product's.
TOOLCHAIN_FILE = re.compile(r"/(lib/gcc/x86_64-w64-mingw32|x86_64-w64-mingw32/lib)/")
C_RUNTIME_ARCHIVE = re.compile(r"/lib(msvcrt|mingwex|mingw32|moldname)\.a\(")
# ld writes each cross reference's file from this column on.
CREF_FILE_COLUMN = 50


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


def pe_imports(path):
    """The functions a Windows module imports, by DLL (lower case), from
    objdump's private headers; None where they cannot be read (dumpbin)."""
    if sys.platform == "win32":
        return None
    text = tool_output(shutil.which(MINGW_OBJDUMP) or MINGW_OBJDUMP, "-p", str(path))
    imports, dll = {}, None
    for line in text.splitlines():
        named = re.match(r"^\s+DLL Name: (\S+)\s*$", line)
        if named:
            dll = imports.setdefault(named.group(1).lower(), [])
            continue
        function = re.match(r"^\t[0-9a-f]+\t\s*\d+\s+(\S+)\s*$", line)
        if function and dll is not None:
            dll.append(function.group(1))
        elif not line.strip():
            continue
        elif not line.startswith("\t"):
            dll = None
    return imports


def cross_references(link_map):
    """{symbol: [defining file, referencing file...]} from the Cross Reference
    Table of an ld link map."""
    text = pathlib.Path(link_map).read_text(errors="replace")
    if "Cross Reference Table" not in text:
        raise ValueError(f"{link_map} has no cross references (ld --cref)")
    table, symbol = {}, None
    for line in text.split("Cross Reference Table", 1)[1].splitlines()[1:]:
        name, file = line[:CREF_FILE_COLUMN].strip(), line[CREF_FILE_COLUMN:].strip()
        if name == "Symbol" and file == "File":
            continue
        if name:
            symbol = name
            table[symbol] = []
        if file and symbol is not None:
            table[symbol].append(file)
    return table


def product_c_calls(link_map):
    """(function, object) for each C runtime function that one of the
    product's own objects (not the toolchain's) references."""
    calls = set()
    for symbol, files in cross_references(link_map).items():
        if not files or not C_RUNTIME_ARCHIVE.search(files[0]) or not TOOLCHAIN_FILE.search(files[0]):
            continue
        function = symbol.removeprefix("__imp_")
        calls.update((function, user) for user in files[1:] if not TOOLCHAIN_FILE.search(user))
    return sorted(calls)


def c_runtime_problems(path, needed, link_map):
    """What a MinGW-w64 module does with msvcrt.dll beyond what its own
    runtime needs, as lines."""
    found = []
    if "msvcrt.dll" in (name.lower() for name in needed):
        imports = pe_imports(path)
        if imports is None:
            found.append("imports from msvcrt.dll, whose functions cannot be read here")
        else:
            extra = sorted(set(imports.get("msvcrt.dll", [])) - MSVCRT_RUNTIME_NEEDS)
            if extra:
                found.append(f"imports {', '.join(extra)} from msvcrt.dll, beyond what its runtime needs "
                             "(the official CPython's C runtime is the UCRT)")
    if link_map is not None:
        if not pathlib.Path(link_map).is_file():
            return found + [f"no link map {link_map} to check its C runtime calls with"]
        crossing = [f"{function} ({pathlib.Path(user).name})" for function, user in product_c_calls(link_map)
                    if function not in PRODUCT_C_CALLS]
        if crossing:
            found.append(f"calls C runtime functions that keep the runtime's state: {', '.join(crossing)}")
    return found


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


def problems(path, module, verbose=True, link_map=None):
    """What is wrong with the module file `path` of `module`, as lines; empty
    when nothing. `link_map`: the map of its MinGW-w64 link, whose cross
    references show the product's C runtime calls."""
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
    if path.suffix == ".pyd":
        found += c_runtime_problems(path, needed, link_map)
    return found


def main(argv):
    if argv[:1] == ["--link-maps"]:
        maps, argv = pathlib.Path(argv[1]), argv[2:]
    else:
        maps = None
    failed = False
    for name in argv:
        module = pathlib.Path(name).name.split(".", 1)[0]
        link_map = maps / f"{module}.map" if maps else None
        for line in problems(name, module, link_map=link_map):
            print(f"check_binary: {pathlib.Path(name).name}: {line}", file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
