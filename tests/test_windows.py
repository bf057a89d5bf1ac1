"""What Windows itself reads from the modules: the version resource, through
the system's own GetFileVersionInfoW and VerQueryValueW, for each module of
the build (the Properties page shows the same)."""
import ctypes

import pytest

from support.modules import built_module
from support.platform import project_version

pytestmark = pytest.mark.needs("windows")

DESCRIPTIONS = {"Velmorin": "Velmorin roulette strategy plug-in",
                "Add_strategy_Velmorin": "Velmorin installer for the host front end",
                "velmorin_odds/_velmorin_odds": "_velmorin_odds"}


def version_info(path):
    version = ctypes.WinDLL("version")
    size = version.GetFileVersionInfoSizeW(str(path), None)
    assert size, f"{path.name} has no version resource"
    block = ctypes.create_string_buffer(size)
    assert version.GetFileVersionInfoW(str(path), 0, size, block)

    def query(sub_block):
        pointer, length = ctypes.c_void_p(), ctypes.c_uint()
        assert version.VerQueryValueW(block, sub_block, ctypes.byref(pointer), ctypes.byref(length)), sub_block
        return pointer, length.value

    pointer, _ = query("\\")
    # VS_FIXEDFILEINFO: signature, struct version, file version (MS, LS), product version (MS, LS).
    fixed = (ctypes.c_uint32 * 6).from_address(pointer.value)
    assert fixed[0] == 0xFEEF04BD

    def numbers(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    strings = {}
    for name in ("FileDescription", "FileVersion", "OriginalFilename", "ProductVersion"):
        pointer, length = query(f"\\StringFileInfo\\040904b0\\{name}")
        strings[name] = ctypes.wstring_at(pointer.value, length).rstrip("\0")
    return numbers(fixed[2], fixed[3]), numbers(fixed[4], fixed[5]), strings


@pytest.mark.parametrize("module", sorted(DESCRIPTIONS))
def test_windows_reads_the_version_of_each_module(module):
    folder, _, name = module.rpartition("/")
    path = built_module(name) if not folder else next(
        p for p in (built_module("Velmorin").parent / folder).iterdir() if p.name.startswith(name + "."))
    file_version, product_version, strings = version_info(path)
    version = project_version()
    numbers = tuple(int(n) for n in version.split(".")) + (0,)
    assert file_version == product_version == numbers
    assert strings == {"FileDescription": DESCRIPTIONS[module], "FileVersion": version,
                       "OriginalFilename": path.name, "ProductVersion": version}
