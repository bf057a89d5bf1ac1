"""The settings reader: form_data.txt holds one JSON object."""
import json
import os
import sys

import pytest

import Velmorin


@pytest.fixture
def settings_file(tmp_path):
    path = tmp_path / "form_data.txt"

    def write(content):
        path.write_bytes(content.encode() if isinstance(content, str) else content)
        return str(path)

    return write


OPENED = []
RECORDING = []  # audit hooks cannot be removed: record only while a test asks


def _record_open(event, args):
    if RECORDING and event == "open":
        OPENED.append(args[0])


sys.addaudithook(_record_open)


@pytest.mark.parametrize("content,expected_opens", [("", 0), ("{}", 1)])
def test_empty_file_is_none_and_never_opened(settings_file, content, expected_opens):
    path = settings_file(content)
    OPENED.clear()
    RECORDING.append(True)
    try:
        data = Velmorin.read_data_from_file(path)
    finally:
        RECORDING.clear()
    assert (data is None) == (content == "")
    assert OPENED.count(path) == expected_opens


@pytest.mark.parametrize("content,expected", [
    ("null", None),
    ("{}", {}),
    ('{"Velmorin_color": "Black", "option_menu_mode": "Conservative", "switch_color_velmorin": "3", "x": 1}',
     {"Velmorin_color": "Black", "option_menu_mode": "Conservative", "switch_color_velmorin": "3", "x": 1}),
    ("[1, 2]", [1, 2]),
    ('  {"a": 1}\n', {"a": 1}),
])
def test_reads_one_json_document(settings_file, content, expected):
    assert Velmorin.read_data_from_file(settings_file(content)) == expected


@pytest.mark.parametrize("content", [" ", "\n", '{"a": 1', '{"a": 1} x'])
def test_invalid_content_raises_decode_error_after_closing(settings_file, content, monkeypatch):
    closed = []
    real_load = json.load

    def spy_load(file):
        closed.append(file)
        return real_load(file)

    monkeypatch.setattr(json, "load", spy_load)
    with pytest.raises(json.JSONDecodeError) as info:
        Velmorin.read_data_from_file(settings_file(content))
    assert closed and closed[0].closed
    assert "Velmorin.read_data_from_file" in _entries(info)


def test_missing_file_fails_in_stat(tmp_path):
    with pytest.raises(FileNotFoundError):
        Velmorin.read_data_from_file(str(tmp_path / "absent.txt"))
    assert not (tmp_path / "absent.txt").exists()


def test_directory_fails_in_open_or_reads_as_empty_by_its_size(tmp_path):
    (tmp_path / "d").mkdir()
    (tmp_path / "d" / "f").write_text("x")
    folder = str(tmp_path / "d")
    if os.stat(folder).st_size == 0:  # Windows gives a folder the size 0: never opened
        assert Velmorin.read_data_from_file(folder) is None
    else:
        with pytest.raises(OSError):
            Velmorin.read_data_from_file(folder)


@pytest.mark.parametrize("data,expected", [
    ({}, (None, None, None)),
    ({"Velmorin_color": "Black", "option_menu_mode": "Conservative", "switch_color_velmorin": "3", "other": 9},
     ("Black", "Conservative", "3")),
    ({"switch_color_velmorin": 3}, (None, None, 3)),
])
def test_process_data_picks_three_members(data, expected):
    got = Velmorin.process_data(data)
    assert got == expected and type(got) is tuple
    assert [type(v) for v in got] == [type(v) for v in expected]


@pytest.mark.parametrize("data", [None, [1, 2], 3, "text"])
def test_process_data_needs_a_mapping(data):
    with pytest.raises(AttributeError) as info:
        Velmorin.process_data(data)
    assert "Velmorin.process_data" in _entries(info)


def _entries(info):
    return [entry.name for entry in info.traceback]
