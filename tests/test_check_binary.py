"""packaging/check_binary.py on Windows modules read here (objdump -p of
MinGW-w64), as `make dist-windows` checks its package: small DLLs compiled
for the purpose, one as a module must be and others exporting or importing
more, so that each fault is shown to be found."""
import os
import shutil
import subprocess

import pytest

pytestmark = pytest.mark.needs("mingw")

GOOD = '__declspec(dllexport) void* PyInit_probe(void) { return (void*)0; }\n'
EXTRA_EXPORT = GOOD + '__declspec(dllexport) int helper(void) { return 1; }\n'
# MessageBeep lives in user32.dll, which no module of ours may need.
EXTRA_IMPORT = GOOD.replace("return (void*)0;", "MessageBeep(0); return (void*)0;")


def compile_dll(folder, source, *libraries):
    c = folder / "probe.c"
    c.write_text("#include <windows.h>\n" + source)
    dll = folder / "probe.cp312-win_amd64.pyd"
    subprocess.run([shutil.which("x86_64-w64-mingw32-gcc-posix"), "-shared", "-static", "-O1", "-o", str(dll), str(c),
                    *libraries], check=True, capture_output=True, text=True)
    return dll


@pytest.mark.parametrize("source, libraries, found", [
    (GOOD, [], []),
    (EXTRA_EXPORT, [], ["exports ['PyInit_probe', 'helper'], not PyInit_probe alone"]),
    (EXTRA_IMPORT, ["-luser32"], ["needs USER32.dll"]),
], ids=["entry point alone", "one more export", "a library beyond the system's"])
def test_exports_and_imports_of_a_windows_module(tmp_path, source, libraries, found):
    import check_binary
    dll = compile_dll(tmp_path, source, *libraries)
    exported, needed, _ = check_binary.exports_and_needs(dll)
    assert "KERNEL32.dll" in needed
    assert check_binary.problems(dll, "probe", verbose=False) == found


# A module of the product's kind: C++ with the standard library's threads,
# strings and exceptions, compiled and linked as the CMake files build one
# (the POSIX-threads compiler, C++20, everything of MinGW-w64 linked in, the
# link map with cross references), with one line planted in its own code.
PRODUCT = r"""
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>
INCLUDED
extern "C" __declspec(dllexport) void* PyInit_probe(void) {
  std::thread([] {}).join();
  try { throw std::runtime_error(std::to_string(42)); } catch (const std::exception&) {}
  PLANTED;
  return nullptr;
}
"""


def build_product_module(folder, planted, included=""):
    cxx = shutil.which("x86_64-w64-mingw32-g++-posix")
    source, obj = folder / "probe.cpp", folder / "probe.o"
    source.write_text(PRODUCT.replace("PLANTED", planted).replace("INCLUDED", included))
    dll, link_map = folder / "probe.cp312-win_amd64.pyd", folder / "probe.map"
    for command in ([cxx, "-std=c++20", "-O1", "-c", "-o", obj, source],
                    [cxx, "-shared", "-static", "-o", dll, obj, f"-Wl,-Map={link_map},--cref"]):
        subprocess.run([str(part) for part in command], check=True, capture_output=True, text=True)
    return dll, link_map


IMPORTS = "imports {} from msvcrt.dll, beyond what its runtime needs (the official CPython's C runtime is the UCRT)"
CALLS = "calls C runtime functions that keep the runtime's state: {}"


@pytest.mark.parametrize("planted, imported, called", [
    ("(void)0", [], []),
    # Pure functions (the product calls strlen, memcmp and memset here): the
    # same from either runtime.
    ('const char* volatile s = "ab"; volatile auto n = std::strlen(s); (void)n', [], []),
    ('char* volatile b = new char[8]; std::memcpy(b, b + 1, 6); volatile int d = std::memcmp(b, b + 2, 5); (void)d',
     [], []),
    # The environment, files, time and locale: new imports, and the call seen.
    ('volatile auto p = std::getenv("HOME"); (void)p', ["getenv"], ["getenv"]),
    ('if (auto f = std::fopen("x", "r")) std::fclose(f)', ["fclose", "fopen"], ["fclose", "fopen"]),
    ("volatile auto t = std::time(nullptr); (void)t", ["_time64"], ["_time64"]),
    ('std::setlocale(LC_ALL, "")', ["setlocale"], ["setlocale"]),
    ('std::puts("x")', ["puts"], ["puts"]),
    # Served by MinGW-w64's own C library on the runtime's stdout and locale,
    # whose functions the module imports anyway: only the map shows them.
    ('std::printf("%d", 1)', [], ["__acrt_iob_func", "__mingw_vfprintf"]),
    ('volatile double d = std::strtod("1.5", nullptr); (void)d', [], ["__mingw_strtod"]),
    ('char b[8]; std::snprintf(b, 8, "%g", 1.5); volatile char c = b[0]; (void)c', [], ["__mingw_vsnprintf"]),
], ids=["nothing", "strlen", "memcmp", "getenv", "fopen", "time", "setlocale", "puts", "printf",
        "strtod", "snprintf"])
def test_a_c_runtime_call_planted_in_the_product_is_found(tmp_path, planted, imported, called):
    import check_binary
    dll, link_map = build_product_module(tmp_path, planted)
    expected = [IMPORTS.format(", ".join(imported))] if imported else []
    expected += [CALLS.format(", ".join(f"{name} (probe.o)" for name in called))] if called else []
    assert check_binary.problems(dll, "probe", verbose=False, link_map=link_map) == expected
    # Without its map, only what the import table shows.
    assert check_binary.problems(dll, "probe", verbose=False) == expected[:len(imported) > 0]


@pytest.mark.parametrize("planted", ["(void)0", 'std::ofstream("x") << 1'], ids=["included", "a file written"])
def test_the_standard_librarys_streams_are_refused_by_what_they_import(tmp_path, planted):
    # <iostream> alone sets up the standard streams on msvcrt's stdio and
    # locale: the import table shows those functions, whoever calls them.
    import check_binary
    dll, link_map = build_product_module(tmp_path, planted, "#include <fstream>\n#include <iostream>")
    found = check_binary.problems(dll, "probe", verbose=False, link_map=link_map)
    assert len(found) == 1 and found[0].startswith("imports ") and found[0].endswith(IMPORTS.format("")[8:])
    imported = set(found[0][len("imports "):].split(" from msvcrt.dll")[0].split(", "))
    assert {"fopen", "setlocale", "_write"} <= imported


def test_a_module_whose_link_map_is_missing_is_refused(tmp_path):
    import check_binary
    dll, link_map = build_product_module(tmp_path, "(void)0")
    link_map.unlink()
    assert check_binary.problems(dll, "probe", verbose=False, link_map=link_map) == [
        f"no link map {link_map} to check its C runtime calls with"]


def test_a_link_map_without_cross_references_is_an_error(tmp_path):
    import check_binary
    dll, link_map = build_product_module(tmp_path, "(void)0")
    link_map.write_text(link_map.read_text().split("Cross Reference Table")[0])
    with pytest.raises(ValueError, match="no cross references"):
        check_binary.problems(dll, "probe", verbose=False, link_map=link_map)


@pytest.mark.skipif(bool(os.environ.get("LD_PRELOAD")),
                    reason="the sanitizer run comes before the Windows stage's build; the plain suite checks it")
def test_the_modules_of_the_windows_build_pass_with_their_link_maps():
    # The cross-build of `make windows-build` (which `make test` runs before
    # this suite): each module and the map of its link.
    import check_binary
    from support.modules import ROOT
    build = ROOT / "build-windows" / "build"
    modules = sorted((build / "lib").rglob("*.pyd"))
    if not modules:
        message = f"no Windows build in {build} (make windows-build)"
        if os.environ.get("CI"):
            pytest.fail(message)
        pytest.skip(message)
    for module in modules:
        name = module.name.split(".", 1)[0]
        assert check_binary.problems(module, name, verbose=False, link_map=build / "link-maps" / f"{name}.map") == []
    assert {m.name.split(".", 1)[0] for m in modules} >= {"Velmorin", "Add_strategy_Velmorin", "_velmorin_odds"}
