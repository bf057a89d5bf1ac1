"""Both modules in one process: loaded together they do not interfere, and
each keeps to the one interpreter it was first created in. Every case runs in
a child process (imports happen once per process)."""
import json
import os
import shutil
import textwrap

import pytest

import installer_oracle
from support.child import ISOLATED_AT_ONCE, run_python
from support.child import run_child as run_plain_child
from support.installer import FRONT_END, make_home
from support.modules import BUILD_DIR, HOSTSIM_DIR, TESTS_DIR
from support.platform import child_env

REFUSED = "ImportError: Interpreter change detected - this module can only be loaded into one interpreter per process."


def expected_front_end(tmp_path):
    copy = tmp_path / "expected"
    copy.mkdir()
    for name in ("index.html", "scripts.js"):
        shutil.copy(FRONT_END / name, copy)
    installer_oracle.install(str(copy))
    return {name: (copy / name).read_bytes() for name in ("index.html", "scripts.js")}


def front_end(home):
    return {name: (home / name).read_bytes() for name in ("index.html", "scripts.js")}


def run_child(home, code):
    """Runs `code` with the host folder first on the path, then the built
    plug-in, the stand-in host and the tests' helpers; returns stdout lines."""
    env = child_env(PYTHONPATH=os.pathsep.join(str(p) for p in (home, BUILD_DIR, HOSTSIM_DIR, TESTS_DIR)))
    for key in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "PYTHONMALLOC"):  # sanitizer runs
        if key in os.environ:
            env[key] = os.environ[key]
    proc = run_python(code, env=env, cwd=home)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout.splitlines()


# Checks, run in the child after both imports, that each module still does
# its own work with its own names. Prints one line per check.
CHECKS = """
    import builtins, json, os, oracle
    import Velmorin, Add_strategy_Velmorin as inst
    print("files", os.path.dirname(inst.__file__) == os.getcwd(), os.path.dirname(Velmorin.__file__))
    print("namespaces", sorted(set(vars(Velmorin)) & set(vars(inst)) - {n for n in vars(Velmorin) if n.startswith("__")}))
    print("modules", {f.__module__ for f in vars(inst).values() if callable(f) and hasattr(f, "__module__")
                      and type(f) is type(len)}, Velmorin.get_color.__module__)
    model = [Velmorin.calculate_step(0, n, 3, c, "Agressive") == oracle.calculate_step(0, n, 3, c, "Agressive")
             for n in range(37) for c in ("Red", "Black")]
    print("model", all(model))
    with open("form_data.txt", "w") as f:
        json.dump({"Velmorin_color": "Black", "option_menu_mode": "Conservative", "switch_color_velmorin": "3"}, f)
    # Each module reaches `os` through its own namespace only.
    real_os = inst.os
    inst.os = None
    print("settings", Velmorin.process_data(Velmorin.read_data_from_file("form_data.txt")))
    inst.os = real_os
    Velmorin.os = None
    with open("notes.txt", "w") as f:
        f.write("a\\nANCHOR\\nb\\n")
    inst.add_code_after_line("notes.txt", "\\nNEW\\n", "ANCHOR")
    print("edit", repr(open("notes.txt").read()), os.listdir(".").count("notes.txt"))
    Velmorin.os = os
    # A name replaced in one module is not seen by the other.
    Velmorin.print = lambda *a: builtins.print("swallowed")
    inst.add_code_after_line("missing.txt", "x", "y")
"""


@pytest.mark.parametrize("first", ["Velmorin", "Add_strategy_Velmorin"])
def test_both_modules_loaded_together_do_not_interfere(tmp_path, first):
    home = make_home(tmp_path / "home")
    second = "Add_strategy_Velmorin" if first == "Velmorin" else "Velmorin"
    lines = run_child(home, f"import {first}\nimport {second}\n" + textwrap.dedent(CHECKS))
    assert lines == [
        f"files True {BUILD_DIR}",
        "namespaces ['os']",
        "modules {'Add_strategy_Velmorin'} Velmorin",
        "model True",
        "settings ('Black', 'Conservative', '3')",
        "edit 'a\\nANCHOR\\nNEW\\nb\\n' 1",
        "An error occurred: [Errno 2] No such file or directory: 'missing.txt'",
    ]
    # The installation ran once, exactly as on its own.
    assert front_end(home) == expected_front_end(tmp_path)


def subinterpreter(body, result):
    """Code that runs `body` (which sets `msg`) in a second interpreter and
    writes `msg` to `result`."""
    code = (f"msg = []\n{body}\n"
            f"open({str(result)!r}, 'w').write(__import__('json').dumps(msg))\n")
    return f"import _testcapi\nassert _testcapi.run_in_subinterp({code!r}) == 0\n"


TRY_IMPORT = """
for name in ("Velmorin", "Add_strategy_Velmorin"):
    try:
        __import__(name)
        msg.append(name + " imported")
    except ImportError as e:
        msg.append("ImportError: " + str(e))
"""


@pytest.mark.needs("testcapi")  # a second interpreter comes from CPython's test module
def test_a_second_interpreter_is_refused_both_and_the_first_keeps_working(tmp_path):
    home = make_home(tmp_path / "home")
    result = tmp_path / "result.json"
    lines = run_child(home, "import io, contextlib\nimport Velmorin, Add_strategy_Velmorin as inst\n"
                      + subinterpreter(TRY_IMPORT, result) + textwrap.dedent("""
        import Velmorin as again, Add_strategy_Velmorin as inst_again
        print(again is Velmorin, inst_again is inst, Velmorin.get_dozen(14), Velmorin.bet_amount_per_step(1, "x"))
        with open("f.txt", "w") as f:
            f.write("ANCHOR\\n1\\n2\\n3\\n")
        inst.add_code_after_three_lines("f.txt", "X\\n", "ANCHOR")
        print(repr(open("f.txt").read()))
    """))
    assert json.loads(result.read_text()) == [REFUSED, REFUSED]
    assert lines == ["True True Second Dozen 15", repr("ANCHOR\n1\n2\n3\nX\n1\n2\n3\n")]
    assert front_end(home) == expected_front_end(tmp_path)  # installed once, by the first interpreter


@pytest.mark.needs("testcapi")  # a second interpreter comes from CPython's test module
def test_each_module_keeps_the_interpreter_it_was_first_created_in(tmp_path):
    # The plug-in is created in the main interpreter, the installer in a
    # second one: each is then refused in the other's interpreter.
    home = make_home(tmp_path / "home")
    result = tmp_path / "result.json"
    lines = run_child(home, "import Velmorin\n" + subinterpreter(TRY_IMPORT, result) + textwrap.dedent("""
        try:
            import Add_strategy_Velmorin
            print("installer imported")
        except ImportError as e:
            print("ImportError:", e)
        print(Velmorin.get_color(36))
    """))
    assert json.loads(result.read_text()) == [REFUSED, "Add_strategy_Velmorin imported"]
    assert lines == [REFUSED, "Red"]
    assert front_end(home) == expected_front_end(tmp_path)  # the second interpreter's import installed


# Run in each isolated sub-interpreter: the odds module's calls refused by the
# core binder (each refusal's text collected), then the same keywords bound by
# value from keys made in that interpreter.
BIND_IN_EACH = """
    import velmorin_odds._velmorin_odds as m
    good = dict(rules="live", base_unit=1, balance=40, goal=6, max_loss=20)
    texts = set()
    for _ in range(500):
        for args, kwargs in [((), {}), ((1,), good), ((), {**good, "bogus": 1}), ((), {"base_unit": 1})]:
            try:
                m.solve(*args, **kwargs)
            except TypeError as e:
                texts.add(str(e))
    made = {"".join(list(k)): v for k, v in good.items()}
    assert m.solve(**made) == m.solve(**good)
    assert sorted(texts) == EXPECTED, texts
"""
REFUSED_TEXTS = sorted(["solve() missing required argument 'base_unit'", "solve() takes no positional arguments",
                        "'bogus' is an invalid keyword argument for solve()",
                        "solve() missing required argument 'balance'"])


def test_the_binder_serves_isolated_interpreters_at_once_and_the_main_one_after_them():
    # The binder keeps no Python object: each interpreter, with its own
    # allocator and GIL, binds with what the call brings.
    body = textwrap.dedent(BIND_IN_EACH).replace("EXPECTED", repr(REFUSED_TEXTS))
    out = run_plain_child(f"""
        import sys
        exec({ISOLATED_AT_ONCE!r})
        code = "import sys\\nsys.path[:0] = " + repr(sys.path) + "\\n" + {body!r}
        print(isolated_at_once(code))
        exec({body!r})
        print("main bound")
    """)
    assert out == "[]\nmain bound\n"
