"""One memcheck run of a representative workload: every published function,
a live run on the scripted host, simulated sessions on both paths, an
estimate, a base-unit search, the installation and the installer's edits.
No definite leak and no memory error may involve our two modules.

Slow (the interpreter under valgrind), so it runs only when
VELMORIN_VALGRIND=1 (`make test-valgrind`, which `make test` calls)."""
import os
import shutil
import subprocess
import sys
import textwrap
import xml.etree.ElementTree as ElementTree

import pytest

from support.modules import BUILD_DIR, HOSTSIM_DIR, TESTS_DIR, built_installer

pytestmark = [pytest.mark.skipif(os.environ.get("VELMORIN_VALGRIND") != "1",
                                 reason="the memcheck run is `make test-valgrind`"),
              pytest.mark.needs("valgrind")]
OURS = ("Velmorin.", "Add_strategy_Velmorin.")

WORKLOAD = r'''
import io, contextlib, json, os, sys, tempfile, types
with contextlib.redirect_stdout(io.StringIO()):
    import Add_strategy_Velmorin as inst  # installs into the front end beside it
import Velmorin, Percentages, Tavrinox
originals_percentages = Velmorin.Percentages
import oracle
from support.live_transcript import live_args
from support.scripted_host import ScriptedHost, settings_text

class Boom(Exception):
    pass

class Hostile:
    def __eq__(self, other):
        raise Boom("eq")
    __hash__ = object.__hash__
    def __rmul__(self, other):
        raise Boom("mul")

def attempt(fn, *args, **kwargs):
    try:
        return fn(*args, **kwargs)
    except Exception as error:
        return error

# Simulation: sessions, an estimate and a search.
def simulation():
    Percentages.seed(3)
    for args in [(1, 100, 5, 50), (0.1, 10, 1, 5), (1, 100, 0, 50), (0, 100, 5, 50), ("x", 100, 5, 50),
                 (1, 100, 5, Hostile())]:
        attempt(Velmorin.Velmorin_Simulator, *args)
    with contextlib.redirect_stdout(io.StringIO()):
        attempt(Velmorin.Velmorin_Percentage, 1, 100, 2, 50, "u", False)
        real = Tavrinox.get_base_units
        Tavrinox.get_base_units = lambda casino, table, currency: [0.5, 200]
        attempt(Velmorin.Velmorin_Optimal_Base_Unit, "c", "t", "EUR", 100, 2, 50, "u")
        Tavrinox.get_base_units = real

simulation()  # the namespace is as initialisation left it: the fast path

# The betting model, with good values, odd values and failing operands.
values = [0, 9, 13, 36, 37, -1, 2.5, 7.0, True, None, "7", 2 ** 80, float("nan"), Hostile()]
for name in oracle.BETTING_FUNCTIONS:
    fn = getattr(Velmorin, name)
    for v in values:
        for colour in ("Red", "Black", v):
            if name in ("get_color", "get_dozen", "get_column", "bet_amount_on_dozen", "bet_amount_on_column",
                        "bet_amount_on_double_street"):
                attempt(fn, v)
            elif name in ("bet_amount_on_color", "bet_amount_per_step"):
                attempt(fn, v, colour)
            elif name == "switch_color":
                attempt(fn, colour, v, 2)
            elif name == "profit_on_column":
                attempt(fn, v, colour, 2)
            elif name in ("profit_on_dozen", "profit_on_double_street"):
                attempt(fn, v, 2)
            elif name == "calculate_step":
                attempt(fn, 0, v, 3, colour, "Agressive")
            else:
                attempt(fn, v, 2, colour, "Conservative")
attempt(Velmorin.calculate_step, 0, 8, 1, "Red")
attempt(Velmorin.switch_color, color="Red", cons_losses=2, switch_cons_losses=2, extra=1)

# The settings reader.
folder = tempfile.mkdtemp()
for content in ["", "null", "{", settings_text(), "[1]"]:
    path = os.path.join(folder, "form_data.txt")
    with open(path, "w") as file:
        file.write(content)
    data = attempt(Velmorin.read_data_from_file, path)
    attempt(Velmorin.process_data, data)
attempt(Velmorin.read_data_from_file, os.path.join(folder, "missing"))

# Live runs on the scripted host: whole sessions, one read from the file, faults.
class Patch:
    def setattr(self, obj, name, value):
        setattr(obj, name, value)

originals = {name: getattr(Velmorin, name) for name in ("Tavrinox", "time", "datetime", "os", "pyautogui",
                                                          "Live_Graph")}
appdata = tempfile.mkdtemp()
os.makedirs(os.path.join(appdata, "Morvessa"))
for script, args in [
        (dict(results=[0, 9, 9, 5]), live_args(liveStats=True, goal=5, max_loss=60)),
        (dict(results=[0, 9, 9, 5], is_light=[True]), live_args(number=0, goal=5, max_loss=60)),
        (dict(results=[0, 9], fail_at=("Tavrinox.save_data", 1)), live_args(goal=5, max_loss=60)),
        (dict(results=[17], max_bets=[1]), live_args()),
        (dict(results=[], screen=(1, 2, 3)), live_args())]:
    with open(os.path.join(appdata, "Morvessa", "form_data.txt"), "w") as file:
        file.write(settings_text())
    host = ScriptedHost(appdata, env={"VELMORIN_REPORT_SENDER_ADDRESS": "r@test.invalid"}, **script)
    host.install(Patch(), Velmorin)
    attempt(Velmorin.Velmorin_Strategy, **args)
for name, value in originals.items():
    setattr(Velmorin, name, value)

# Simulation again, now on the generic path: another wheel module, around
# the same wheel, in the namespace.
Velmorin.Percentages = types.SimpleNamespace(spin_wheel=Percentages.spin_wheel)
simulation()
Velmorin.Percentages = originals_percentages

# The installer's edits: insertions, removals, failures.
page = os.path.join(folder, "page.html")
with open(page, "w") as file:
    file.write("<div id='a'>\nANCHOR {\n}\n</div>\nx\ny\nz\n")
with contextlib.redirect_stdout(io.StringIO()):
    for op in (inst.add_code_after_line, inst.add_code_after_two_lines, inst.add_code_after_three_lines):
        op(page, "\n<div id='v'></div>\n", "ANCHOR")
        op(page, "x", "no such line")
        op(os.path.join(folder, "missing"), "x", "y")
        op(page, 12, "ANCHOR")
attempt(inst.delete_blocks_from_html_file, page, ["id='v'"])
attempt(inst.delete_blocks_from_js_file, page, ["ANCHOR"])
attempt(inst.delete_blocks_from_js_file, os.path.join(folder, "missing"), ["x"])
print("workload done")
'''


def is_ours(frame):
    return any((frame.findtext("obj") or "").rsplit("/", 1)[-1].startswith(prefix) for prefix in OURS)


def involves_us(error):
    """A memory error with our code anywhere on its stack; a leak whose block
    our code allocated itself (through the C interface, not by running Python
    code: what the interpreter allocates for code it runs, and does not free
    at exit, is its own)."""
    frames = list(error.iter("frame"))
    if not (error.findtext("kind") or "").startswith("Leak_"):
        return any(is_ours(frame) for frame in frames)
    for frame in frames:  # innermost first
        if is_ours(frame):
            return True
        if frame.findtext("fn") == "_PyEval_EvalFrameDefault":
            return False
    return False


def describe(error):
    lines = [error.findtext("kind") or "", (error.findtext("what") or error.findtext("xwhat/text") or "")]
    for frame in error.iter("frame"):
        lines.append(f"  {frame.findtext('fn')} {frame.findtext('file') or frame.findtext('obj')}:"
                     f"{frame.findtext('line') or ''}")
    return "\n".join(lines[:25])


def test_memcheck_finds_nothing_of_ours(tmp_path):
    valgrind = shutil.which("valgrind")
    assert valgrind, "valgrind is missing (make test-valgrind installs it)"
    home = tmp_path / "home"
    home.mkdir()
    shutil.copy(built_installer(), home)
    for name in ("index.html", "scripts.js"):
        shutil.copy(HOSTSIM_DIR / "frontend" / name, home)
    script = tmp_path / "workload.py"
    script.write_text(textwrap.dedent(WORKLOAD))
    report = tmp_path / "memcheck.xml"
    env = {key: value for key, value in os.environ.items() if key not in ("LD_PRELOAD", "ASAN_OPTIONS")}
    env.update(PYTHONMALLOC="malloc", PYTHONPATH=os.pathsep.join(map(str, (home, BUILD_DIR, HOSTSIM_DIR, TESTS_DIR))))
    proc = subprocess.run([valgrind, "--tool=memcheck", "--leak-check=full", "--show-leak-kinds=definite",
                           "--errors-for-leak-kinds=definite", "--num-callers=40", "--xml=yes",
                           f"--xml-file={report}", sys.executable, str(script)],
                          cwd=tmp_path, env=env, capture_output=True, text=True, timeout=1800)
    assert proc.returncode == 0, proc.stderr[-4000:]
    assert proc.stdout.strip().endswith("workload done")
    errors = ElementTree.parse(report).getroot().findall("error")
    ours = [error for error in errors if involves_us(error)]
    assert not ours, "\n\n".join(describe(error) for error in ours)
    # The run did load our modules under memcheck.
    assert "Velmorin" in (home / "index.html").read_text()
