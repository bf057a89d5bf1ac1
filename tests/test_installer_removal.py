"""The block removals of Add_strategy_Velmorin, against the transcription."""
import inspect
import os
import tempfile

import pytest
from hypothesis import given, settings, strategies as st

import installer_oracle as oracle
from support.installer import FailingOs, leftovers

HTML = "delete_blocks_from_html_file"
JS = "delete_blocks_from_js_file"


def remove_both(inst, folder, op, content, markers):
    """Runs `op` natively and in the transcription on two files holding
    `content`; returns the two results (bytes, or the raised error's type and
    text)."""
    results = []
    for name, impl in (("native", getattr(inst, op)), ("oracle", getattr(oracle, op))):
        path = os.path.join(folder, name)
        with open(path, "wb") as file:
            file.write(content)
        try:
            impl(path, markers() if callable(markers) else markers)
        except Exception as error:
            results.append((type(error), str(error).replace(name, "<file>")))
        else:
            with open(path, "rb") as file:
                results.append(file.read())
    return results


# (label, operation, content, markers)
CASES = [
    ("no markers", HTML, b"<div>\r\nx\n</div>", []),
    ("markers found nowhere", JS, b"a {\n}\n", ["zzz"]),
    ("one-line block", HTML, b"a\n<div>M</div>\nb\n", ["M"]),
    ("html: marker div, inner div, two closings",
     HTML, b"keep\n<div id=M>\n  <div>\n  </div>\n</div>\nnext\n", ["M"]),
    ("js: brace, else, closing", JS, b"keep\nfunction M() {\n} else {\n}\nnext\n", ["M"]),
    ("closing more than opened", JS, b"M\n}\n}\nkept\n", ["M"]),
    ("marker on a line without tokens", HTML, b"a\nM\nb\n", ["M"]),
    ("marker line closes at once", HTML, b"x</div>M\nb\n", ["M"]),
    ("second marker restarts the count",
     HTML, b"<div M>\n<div>\n<div N>\n</div>\n</div>\n</div>\nafter\n", ["M", "N"]),
    ("block never closed", JS, b"a\nM {\n{\n}\nb\n", ["M"]),
    ("<div counted in longer words", HTML, b"<divider M>\n</div>\nb\n", ["M"]),
    ("tokens counted in strings and comments", JS, b"M { // }\n'}'\nkept\n", ["M"]),
    ("several tokens on a line", HTML, b"<div M><div><div>\n</div></div>\n</div>\nb\n", ["M"]),
    ("empty marker matches every line", JS, b"a {\nb\n}\n", [""]),
    ("markers tried in order", HTML, b"<div AB>\n</div>\nc\n", ["B", "A"]),
    ("markers as a one-shot iterator", HTML, b"a\n<div M>\n</div>\nM\n", lambda: iter(["M"])),
    ("CRLF and lone CR", JS, b"a\r\nM {\r}\r\nb\r", ["M"]),
    ("last line without line feed", HTML, b"a\n<div M>\n</div>", ["M"]),
    ("empty file", HTML, b"", ["M"]),
    ("non-text marker", HTML, b"a\nb\n", [3]),
    ("undecodable bytes", JS, b"\xff{\n", ["M"]),
]


@pytest.mark.parametrize("label,op,content,markers", CASES, ids=[c[0] for c in CASES])
def test_removal_matches_transcription(inst, tmp_path, label, op, content, markers):
    native, expected = remove_both(inst, str(tmp_path), op, content, markers)
    assert native == expected


def test_worked_examples(inst, tmp_path):
    """Results written out, independent of the transcription."""
    path = tmp_path / "index.html"
    path.write_text("top\n<div id='M'>\n  <div>\n  </div>\n</div>\nnext\n")
    inst.delete_blocks_from_html_file(str(path), ["M"])
    assert path.read_text() == "top\nnext\n"
    path = tmp_path / "scripts.js"
    path.write_text("if (M) {\n} else {\n}\nnext\nN {\nnever closed\n")
    inst.delete_blocks_from_js_file(str(path), ["N", "M"])
    assert path.read_text() == "next\n"


TOKENS = ["<div", "</div>", "<div>", "{", "}", "} else {", "M", "N", "x", " ", "\t", "div"]
lines = st.lists(st.sampled_from(TOKENS), max_size=6).map("".join)
files = st.tuples(
    st.lists(lines, max_size=25),
    st.sampled_from(["\n", "\r\n", "\r"]),
    st.booleans(),
).map(lambda t: (t[1].join(t[0]) + (t[1] if t[2] and t[0] else "")).encode())
markers = st.lists(st.sampled_from(["M", "N", "x", "M <div", "{", ""]), max_size=3)


@settings(max_examples=300, deadline=None)
@given(content=files, markers=markers, op=st.sampled_from([HTML, JS]))
def test_random_files_match_transcription(inst, content, markers, op):
    with tempfile.TemporaryDirectory() as folder:
        native, expected = remove_both(inst, folder, op, content, markers)
        assert native == expected
        assert sorted(os.listdir(folder)) == ["native", "oracle"]


@pytest.mark.parametrize("op", [HTML, JS])
def test_missing_file_raises_and_creates_nothing(inst, tmp_path, op):
    with pytest.raises(FileNotFoundError) as info:
        getattr(inst, op)(str(tmp_path / "missing"), ["M"])
    assert f"Add_strategy_Velmorin.{op}" in [entry.name for entry in info.traceback]
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("failing", ["fsync", "ftruncate"])
def test_failing_rewrite_raises_and_leaves_original_intact(inst, tmp_path, monkeypatch, failing):
    path = tmp_path / "index.html"
    path.write_bytes(b"<div M>\n</div>\nkept\n")
    monkeypatch.setattr(inst, "os", FailingOs(os, failing))
    with pytest.raises(OSError, match="No space left on device"):
        inst.delete_blocks_from_html_file(str(path), ["M"])
    monkeypatch.undo()
    assert path.read_bytes() == b"<div M>\n</div>\nkept\n"
    assert leftovers(tmp_path, ["index.html"]) == []


def test_documentation_and_parameters(inst, tmp_path):
    assert inst.delete_blocks_from_html_file.__doc__ == (
        "\n"
        "    Removes all blocks of code in an HTML file starting with any marker in start_markers\n"
        "    until the corresponding closing tag.\n"
        "    \n"
        "    :param file_path: Path to the HTML file.\n"
        "    :param start_markers: List of start markers that signify the beginning of a block to remove.\n"
        "    ")
    assert inst.delete_blocks_from_js_file.__doc__ == (
        "\n"
        "    Removes all blocks of code in a file starting with any marker in start_markers until the next "
        "closing brace.\n"
        "    \n"
        "    :param file_path: Path to the JavaScript file.\n"
        "    :param start_markers: List of start markers that signify the beginning of a block to remove.\n"
        "    ")
    for op in (HTML, JS):
        assert str(inspect.signature(getattr(inst, op))) == "(file_path, start_markers)"
    path = tmp_path / "a.js"
    path.write_text("M {\n}\nb\n")
    assert inst.delete_blocks_from_js_file(start_markers=["M"], file_path=str(path)) is None
    assert path.read_text() == "b\n"
    with pytest.raises(TypeError, match=r"missing 2 required positional arguments: 'file_path' and 'start_markers'"):
        inst.delete_blocks_from_js_file()
