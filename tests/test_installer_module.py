"""Importing Add_strategy_Velmorin: the installation run, its names and its
initialisation rules. Each import runs in a child interpreter that sees only
a folder holding a copy of the built module (and usually of the sample front
end), as in an unpacked host."""
import json
import os
import shutil

import pytest

import installer_oracle as oracle
from support.child import run_in_folder as run_child
from support.init_guard import INTERPRETER_CHANGE, second_interpreter, second_module_object, with_exec_definition
from support.installer import FRONT_END, make_home
from support.modules import built_installer
from support.platform import written_text

NAMES = ["os", "sys", "add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines",
         "delete_blocks_from_html_file", "delete_blocks_from_js_file", "code1", "code2", "code3", "code4",
         "base_path", "file_path_html", "file_path_js"]


def snapshot(folder):
    return {name: (folder / name).read_bytes() for name in ("index.html", "scripts.js") if (folder / name).exists()}


def expected_after_oracle(tmp_path, source, skip_present=True):
    copy = tmp_path / "expected"
    shutil.copytree(source, copy, ignore=shutil.ignore_patterns("*.so", "*.pyd"))
    oracle.install(str(copy), skip_present=skip_present)
    return snapshot(copy)


def split(text):
    return text.splitlines(keepends=True)


def first_with(lines, anchor):
    return next(i for i, line in enumerate(lines) if anchor in line)


def layout_by_table(html, js):
    """The files after the four edits, built line by line from the table of
    resulting layouts (k is the anchor's line, counted from 0 here)."""
    lines = split(html)
    k = first_with(lines, oracle.ANCHOR1)
    lines = lines[:k + 1] + split(oracle.CODE1[1:]) + lines[k + 1:]
    k = first_with(lines, oracle.ANCHOR2)
    lines = lines[:k + 2] + ["\n"] + split(oracle.CODE2[1:]) + [lines[k + 1]] + lines[k + 2:]
    html_after = "".join(lines)
    lines = split(js)
    k = first_with(lines, oracle.ANCHOR3)
    lines = lines[:k + 1] + split(oracle.CODE3[1:]) + lines[k + 1:]
    k = first_with(lines, oracle.ANCHOR4)
    lines = lines[:k + 4] + ["\n"] + split(oracle.CODE4[1:]) + lines[k + 1:k + 4] + lines[k + 4:]
    return html_after, "".join(lines)


@pytest.mark.parametrize("line_end", ["\n", "\r\n"], ids=["LF", "CRLF"])
def test_import_installs_the_four_fragments_silently(tmp_path, line_end):
    home = make_home(tmp_path / "home", line_end=line_end)
    expected = expected_after_oracle(tmp_path, home, skip_present=False)
    proc = run_child(home, "import Add_strategy_Velmorin")
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "", "")
    assert snapshot(home) == expected
    html, js = layout_by_table((FRONT_END / "index.html").read_text(), (FRONT_END / "scripts.js").read_text())
    assert snapshot(home) == {"index.html": written_text(html), "scripts.js": written_text(js)}
    assert sorted(os.listdir(home)) == sorted([built_installer().name, "index.html", "scripts.js"])


def test_names_after_the_import(tmp_path):
    home = make_home(tmp_path / "home")
    proc = run_child(home, """
        import json, os, sys, threading, types
        import Add_strategy_Velmorin as m
        names = [n for n in vars(m) if not n.startswith("__")]
        functions = [n for n in names if isinstance(getattr(m, n), types.BuiltinFunctionType)]
        print(json.dumps({
            "names": names,
            "functions": functions,
            "modules": [m.os is os, m.sys is sys],
            "owners": sorted({getattr(m, n).__module__ for n in functions}),
            "codes": [m.code1, m.code2, m.code3, m.code4],
            "paths": [m.base_path, m.file_path_html, m.file_path_js],
            "loaded": "Velmorin" in sys.modules,
            "threads": threading.active_count(),
        }))
    """)
    assert proc.returncode == 0, proc.stderr
    got = json.loads(proc.stdout)
    assert got["names"] == NAMES
    assert got["functions"] == NAMES[2:7]
    assert got["modules"] == [True, True]
    assert got["owners"] == ["Add_strategy_Velmorin"]
    assert got["codes"] == [oracle.CODE1, oracle.CODE2, oracle.CODE3, oracle.CODE4]
    assert got["paths"] == [str(home), str(home / "index.html"), str(home / "scripts.js")]
    assert (got["loaded"], got["threads"]) == (False, 1)


def test_fragments_line_by_line():
    """The fragments' shapes as the layout tables give them."""
    shapes = {
        oracle.CODE1: [(44, 0)],
        oracle.CODE3: [(0, 0)],
        oracle.CODE2: [(36, 0), (40, 0), (44, 0), (44, 0), (44, 0), (40, 0), (36, 2), (0, 0),
                       (36, 0), (40, 0), (44, 0), (48, 0), (44, 0), (40, 0)],
        oracle.CODE4: [(0, 0), (4, 0), (4, 1), (4, 1), (4, 0), (4, 0), (0, 0), (4, 0), (4, 0), (8, 0),
                       (12, 1), (12, 0), (12, 1), (12, 0), (8, 0), (12, 1), (12, 1), (12, 1), (12, 1), (12, 1),
                       (12, 1)],
    }
    for code, shape in shapes.items():
        assert code.startswith("\n") and code.endswith("\n")
        lines = code[1:-1].split("\n")
        assert [(len(l) - len(l.lstrip(" ")), len(l) - len(l.rstrip(" ")) if l.strip() else 0)
                for l in lines] == shape


def test_missing_index_html(tmp_path):
    home = make_home(tmp_path / "home")
    (home / "index.html").unlink()
    expected = expected_after_oracle(tmp_path, home)
    proc = run_child(home, "import Add_strategy_Velmorin")
    missing = f"An error occurred: [Errno 2] No such file or directory: {str(home / 'index.html')!r}\n"
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, missing * 2, "")
    assert snapshot(home) == expected
    assert written_text(oracle.CODE3) in expected["scripts.js"] and written_text(oracle.CODE4) in expected["scripts.js"]
    assert not (home / "index.html").exists()


def test_anchor_without_its_trailing_space(tmp_path):
    home = make_home(tmp_path / "home")
    html = (home / "index.html").read_text()
    (home / "index.html").write_text(html.replace(oracle.ANCHOR1, oracle.ANCHOR1.rstrip(" ")))
    expected = expected_after_oracle(tmp_path, home)
    proc = run_child(home, "import Add_strategy_Velmorin")
    assert proc.stdout == ("Target line '<option value=\"Calderis\">Calderis</option> ' not found in file. "
                           "Code not added.\n")
    assert snapshot(home) == expected
    assert written_text(oracle.CODE1) not in expected["index.html"]
    assert written_text(oracle.CODE2) in expected["index.html"] and written_text(oracle.CODE4) in expected["scripts.js"]


def test_missing_script_anchor_does_not_stop_the_others(tmp_path):
    home = make_home(tmp_path / "home")
    js = (home / "scripts.js").read_text()
    (home / "scripts.js").write_text(js.replace(oracle.ANCHOR3, "toggleOtherOptions();"))
    expected = expected_after_oracle(tmp_path, home)
    proc = run_child(home, "import Add_strategy_Velmorin")
    assert proc.stdout == "Target line 'toggleBrevanOptions();' not found in file. Code not added.\n"
    assert snapshot(home) == expected
    assert written_text(oracle.CODE4) in expected["scripts.js"] and written_text(oracle.CODE2) in expected["index.html"]


def test_meipass_folder_is_used(tmp_path):
    home = make_home(tmp_path / "home")
    unpacked = make_home(tmp_path / "unpacked", module=False)
    before_home = snapshot(home)
    expected = expected_after_oracle(tmp_path, unpacked)
    proc = run_child(home, f"""
        import sys
        sys._MEIPASS = {str(unpacked)!r}
        import Add_strategy_Velmorin as m
        print(m.base_path); print(m.file_path_html); print(m.file_path_js)
    """)
    assert proc.stdout.splitlines() == [str(unpacked), str(unpacked / "index.html"), str(unpacked / "scripts.js")]
    assert snapshot(unpacked) == expected
    assert snapshot(home) == before_home


def test_error_in_the_paths_ends_the_import_before_any_edit(tmp_path):
    home = make_home(tmp_path / "home")
    before = snapshot(home)
    proc = run_child(home, """
        import sys, traceback
        sys._MEIPASS = 42
        try:
            import Add_strategy_Velmorin
        except TypeError as e:
            print("TypeError", "init Add_strategy_Velmorin" in [f.name for f in traceback.extract_tb(e.__traceback__)],
                  "Add_strategy_Velmorin" in sys.modules)
    """)
    assert proc.stdout.split() == ["TypeError", "True", "False"]
    assert snapshot(home) == before


def test_own_folder_is_computed_even_with_meipass(tmp_path):
    # Executing the module's definition on a module object without __file__
    # fails on the module's own path although _MEIPASS names the folder.
    unpacked = make_home(tmp_path / "unpacked", module=False)
    before = snapshot(unpacked)
    proc = run_child(make_home(tmp_path / "home", front_end=False), with_exec_definition(f"""
        import sys, types
        sys._MEIPASS = {str(unpacked)!r}
        path = {str(tmp_path / "home" / built_installer().name)!r}
        try:
            exec_definition(path, "Add_strategy_Velmorin", types.ModuleType("Add_strategy_Velmorin"))
        except NameError as e:
            print("NameError:", e)
    """))
    assert proc.stdout == "NameError: name '__file__' is not defined\n"
    assert snapshot(unpacked) == before


def test_second_run_in_a_new_process_changes_nothing(tmp_path):
    home = make_home(tmp_path / "home")
    assert run_child(home, "import Add_strategy_Velmorin").stdout == ""
    first = snapshot(home)
    stamps = {name: os.stat(home / name).st_mtime_ns for name in first}
    proc = run_child(home, "import Add_strategy_Velmorin")
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "", "")
    assert snapshot(home) == first
    assert {name: os.stat(home / name).st_mtime_ns for name in first} == stamps
    for name, code in (("index.html", oracle.CODE1), ("index.html", oracle.CODE2),
                       ("scripts.js", oracle.CODE3), ("scripts.js", oracle.CODE4)):
        assert first[name].count(written_text(code)) == 1


def test_only_missing_fragments_are_added(tmp_path):
    home = make_home(tmp_path / "home")
    oracle.add_code_after_line(str(home / "index.html"), oracle.CODE1, oracle.ANCHOR1)
    oracle.add_code_after_three_lines(str(home / "scripts.js"), oracle.CODE4, oracle.ANCHOR4)
    expected = expected_after_oracle(tmp_path, home)
    assert run_child(home, "import Add_strategy_Velmorin").stdout == ""
    assert snapshot(home) == expected
    assert expected == expected_after_oracle(tmp_path / "fresh", make_home(tmp_path / "fresh-home", module=False))


def test_further_import_in_the_process_runs_nothing(tmp_path):
    home = make_home(tmp_path / "home")
    original = snapshot(home)
    proc = run_child(home, f"""
        import sys
        import Add_strategy_Velmorin as first
        for name, data in {original!r}.items():
            open(name, "wb").write(data)
        del sys.modules["Add_strategy_Velmorin"]
        import Add_strategy_Velmorin as again
        print(again is first, sys.modules["Add_strategy_Velmorin"] is first)
    """)
    assert proc.stdout.split() == ["True", "True"], proc.stderr
    assert snapshot(home) == original


def test_a_builtins_that_is_no_module_fails_the_import_at_once(tmp_path):
    """sys.modules may hold anything as builtins: the import fails where the
    fallback namespace is read, before any edit, and a later import with the
    real builtins module installs."""
    home = make_home(tmp_path / "home")
    original = snapshot(home)
    expected = expected_after_oracle(tmp_path, home)
    proc = run_child(home, f"""
        import builtins, sys, types
        sys.modules["builtins"] = types.SimpleNamespace(**vars(builtins))
        try:
            import Add_strategy_Velmorin
        except SystemError as error:
            print(type(error).__name__)
        finally:
            sys.modules["builtins"] = builtins
        print(open("index.html", "rb").read() == {original["index.html"]!r})
        import Add_strategy_Velmorin
    """)
    assert proc.stdout.splitlines() == ["SystemError", "True"], proc.stderr
    assert snapshot(home) == expected


@pytest.mark.needs("testcapi")
def test_second_interpreter_is_refused(tmp_path):
    home = make_home(tmp_path / "home", front_end=False)
    result = tmp_path / "result.txt"
    proc = run_child(home, second_interpreter("Add_strategy_Velmorin", result))
    assert proc.returncode == 0, proc.stderr
    assert result.read_text() == INTERPRETER_CHANGE


def test_second_module_object_is_refused(tmp_path):
    home = make_home(tmp_path / "home")
    proc = run_child(home, second_module_object("Add_strategy_Velmorin"))
    assert proc.stdout.splitlines() == [
        "RuntimeError: Module 'Add_strategy_Velmorin' has already been imported. Re-initialisation is not supported.",
        "0"]


def test_a_module_object_created_while_the_first_installs_is_refused(tmp_path):
    """A print of the running installation that imports the installer anew
    gets the refusal; the installation runs once."""
    home = make_home(tmp_path / "home", front_end=False)
    proc = run_child(home, """
        import builtins, sys
        real_print = builtins.print
        printed = []

        def nesting_print(*args):
            printed.append(args)
            if len(printed) == 1:
                outer = sys.modules.pop("Add_strategy_Velmorin")
                try:
                    import Add_strategy_Velmorin
                    printed.append("initialised")
                except RuntimeError as error:
                    printed.append(f"RuntimeError: {error}")
                sys.modules["Add_strategy_Velmorin"] = outer

        builtins.print = nesting_print
        import Add_strategy_Velmorin
        builtins.print = real_print
        print(printed[1])
        print(sum(1 for line in printed if isinstance(line, tuple)))
    """)
    assert proc.stdout.splitlines() == [
        "RuntimeError: Module 'Add_strategy_Velmorin' has already been imported. Re-initialisation is not supported.",
        "4"], proc.stderr


@pytest.mark.needs("binary_tools")
def test_only_the_init_function_is_exported():
    import check_binary
    exported, needed, _ = check_binary.exports_and_needs(built_installer())
    assert exported == ["PyInit_Add_strategy_Velmorin"]
    # Nothing of the plug-in (the shipped files' full list is checked by make dist).
    assert not [name for name in needed if "velmorin" in name.lower()]
