"""packaging/check_binary.py on Windows modules read here (objdump -p of
MinGW-w64), as `make dist-windows` checks its package: small DLLs compiled
for the purpose, one as a module must be and others exporting or importing
more, so that each fault is shown to be found."""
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
