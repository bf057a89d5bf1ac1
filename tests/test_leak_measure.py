"""The leak measure itself (support/leaks.py), at the sizes the leak tests
use: one small object kept per call is caught, memory set aside once within
the measured calls is not, and file writes in text mode (what the installer
edits and the settings-file runs do on every call) measure flat."""
import pytest

from support.leaks import ALLOWED_GROWTH, growth

# (repeats, allowed bytes, warm-up calls) of the live runs and of the installer edits.
SIZES = {"live runs": (500, ALLOWED_GROWTH, 200), "installer edits": (100, 4 * 1024, 30)}


@pytest.fixture
def kept():
    """A module-level store, as a leak would keep objects; emptied after."""
    yield KEPT
    KEPT.clear()


KEPT = []


def text_write(path):
    def call():
        with open(path, "w") as file:
            file.write("<div>\n  ANCHOR {\n  }\n</div>\n" * 20)
    return call


@pytest.mark.parametrize("size", list(SIZES))
def test_a_float_kept_per_call_is_caught(tmp_path, kept, size):
    repeats, allowed, warm = SIZES[size]
    write = text_write(tmp_path / "page.html")

    def leaking():
        write()
        kept.append(float(len(kept)) + 0.5)  # a new float each call
    assert growth(leaking, repeats, warm) >= allowed


@pytest.mark.parametrize("half", ["first", "second"])
@pytest.mark.parametrize("size", list(SIZES))
def test_memory_set_aside_once_is_not_counted(tmp_path, kept, size, half):
    repeats, allowed, warm = SIZES[size]
    write = text_write(tmp_path / "page.html")
    # Midway through one of the two measured runs of `repeats` calls.
    once_at = warm + repeats + repeats // 2 + (repeats if half == "second" else 0)
    calls = [0]

    def settling():
        write()
        calls[0] += 1
        if calls[0] == once_at:
            kept.append(bytes(2 * allowed))
    assert growth(settling, repeats, warm) < allowed
    assert calls[0] == warm + 3 * repeats and len(kept) == 1


@pytest.mark.parametrize("size", list(SIZES))
def test_text_file_writes_measure_flat(tmp_path, size):
    repeats, allowed, warm = SIZES[size]
    assert growth(text_write(tmp_path / "page.html"), repeats, warm) < allowed
