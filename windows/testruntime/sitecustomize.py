"""Wine's gaps, mended for the test runtime only: mk/windows.mk copies this
file into the site-packages of the runtime in build-windows/, so that every
interpreter of that runtime, the tests' children too, starts with it. Nothing
of it is shipped or used on Windows.

Wine 8 lacks two things the official CPython 3.12 reaches, and each aborts
the whole process rather than raising:
- the WMI service, which `platform` queries through `_wmi`: without the
  module `platform` falls back to its registry and `ver` answers;
- `CopyFile2`, which `shutil.copy2` and `copytree` call through `_winapi`
  when it is there: without it they copy the bytes and the metadata
  themselves, as they do on older Windows.
"""
import sys

if sys.platform == "win32":
    import _winapi

    sys.modules["_wmi"] = None  # `import _wmi` raises ImportError
    if hasattr(_winapi, "CopyFile2"):
        del _winapi.CopyFile2
