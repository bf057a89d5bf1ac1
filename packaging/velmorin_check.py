"""Velmorin's check before the first live run; it changes nothing.

usage: python velmorin_check.py PLUGIN_FOLDER [FRONT_END_FOLDER]

PLUGIN_FOLDER holds Velmorin.<tag>, FRONT_END_FOLDER (default: the same)
Add_strategy_Velmorin.<tag> beside the host's index.html and scripts.js;
<tag> is this interpreter's, cp312-win_amd64.pyd on 64-bit Windows. Run it
with the 64-bit CPython 3.12 the modules are built for. It

1. compares each module with the checksum of the package, when this copy of
   the check came with one (the package writes them in);
2. loads Velmorin from PLUGIN_FOLDER with stand-ins of the host's modules, so
   that nothing of the host runs, and has it estimate the win probability of
   a known setting on the stand-in's seeded wheel (10000 simulated sessions),
   set against that setting's exact probability;
3. loads the installer from a temporary copy of it, in an interpreter of its
   own, against copies of the front end's two pages, and says whether its
   edits go in, or are in already; then removes the copies;
4. says where the installer will write, and which sender the reports have.

Each problem is one line; exit status 0 when there is none, 1 otherwise,
2 for a wrong command line.
"""
import hashlib
import importlib.machinery
import importlib.util
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import types

sys.dont_write_bytecode = True

VERSION = "@VERSION@"
SHIPPED = not VERSION.startswith("@")   # the package writes its version in; the source tree's copy has none
# name -> SHA-256 of the module files of the package; empty in the source tree.
DIGESTS = {}
MODULES = ("Velmorin", "Add_strategy_Velmorin")
PAGES = ("index.html", "scripts.js")

# The known setting, played by the simulator's rules, and its exact probability of reaching the goal.
SETTING = dict(base_unit=1, initial_balance=100, goal=20, max_loss=50)
EXACT_PERCENT = 47.772175625391927
SESSIONS = 10000
WHEEL_SEED = 2027
# Four standard deviations of an estimate of SESSIONS sessions: a sound build lands inside.
TOLERANCE = 4 * 100 * math.sqrt(EXACT_PERCENT / 100 * (1 - EXACT_PERCENT / 100) / SESSIONS)

# Run in a fresh interpreter inside the temporary folder: imports the installer's copy there and
# says what it printed, where it wrote and which of its pieces the copied pages hold afterwards.
INSTALL_ON_COPY = r"""
import contextlib, io, json, os, sys
folder = sys.argv[1]
sys.path.insert(0, folder)
printed = io.StringIO()
with contextlib.redirect_stdout(printed):
    import Add_strategy_Velmorin as installer
pages = {}
for page in ("index.html", "scripts.js"):
    try:
        with open(os.path.join(folder, page)) as f:
            pages[page] = f.read()
    except (OSError, ValueError):   # missing, or not text in this platform's encoding
        pages[page] = ""
held = [installer.code1 in pages["index.html"], installer.code2 in pages["index.html"],
        installer.code3 in pages["scripts.js"], installer.code4 in pages["scripts.js"]]
print(json.dumps({"printed": printed.getvalue().splitlines(), "base_path": installer.base_path,
                  "module": installer.__file__, "held": held,
                  "pieces": [installer.code1, installer.code2, installer.code3, installer.code4]}))
"""


def module_file(folder, name):
    """The module `name` in `folder` with this interpreter's extension suffix, or None."""
    for suffix in importlib.machinery.EXTENSION_SUFFIXES:
        path = os.path.join(folder, name + suffix)
        if os.path.isfile(path):
            return path
    return None


BITS = 64 if sys.maxsize > 2 ** 32 else 32


def runtime_problem():
    if sys.implementation.name != "cpython" or sys.version_info[:2] != (3, 12) or BITS != 64:
        return (f"this is {sys.implementation.name} {sys.version.split()[0]} ({BITS}-bit); the modules need "
                "the 64-bit CPython 3.12")
    return None


def digest_line(path, name):
    """(line, problem) for the module's checksum against the package's."""
    if name not in DIGESTS:
        return "no package checksum in this copy of the check: not compared", None
    with open(path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    if digest == DIGESTS[name]:
        return f"checksum as in the package of Velmorin {VERSION}", None
    return None, f"{path}: not the file of the package of Velmorin {VERSION} (SHA-256 {digest})"


def host_stand_ins():
    """The host's modules as the plug-in imports them, with a seeded wheel: nothing of the host runs."""
    wheel = random.Random(WHEEL_SEED)
    names = {"Tavrinox": {}, "Percentages": {"spin_wheel": lambda: wheel.randrange(37)},
             "Live_Graph": {}, "pyautogui": {}}
    for name, attributes in names.items():
        module = types.ModuleType(name, "a stand-in of the host's module, for the check")
        module.__dict__.update(attributes)
        sys.modules[name] = module


def load_plugin(path):
    spec = importlib.util.spec_from_file_location("Velmorin", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    sys.modules["Velmorin"] = module
    return module


def estimate_problem(percent):
    """None when the estimate lies within the tolerance of the exact figure, else the problem."""
    if abs(percent - EXACT_PERCENT) <= TOLERANCE:
        return None
    return (f"the estimate {percent:.2f} % is more than {TOLERANCE:.2f} points off the exact {EXACT_PERCENT:.2f} %: "
            "the plug-in does not play by its rules")


def try_installer(installer, front_end):
    """What the installer does to copies of the front end's pages, in a temporary folder removed after."""
    with tempfile.TemporaryDirectory(prefix="velmorin-check-") as folder:
        shutil.copyfile(installer, os.path.join(folder, os.path.basename(installer)))
        for page in PAGES:
            if os.path.isfile(os.path.join(front_end, page)):
                shutil.copyfile(os.path.join(front_end, page), os.path.join(folder, page))
        proc = subprocess.run([sys.executable, "-I", "-c", INSTALL_ON_COPY, folder],
                              capture_output=True, text=True, timeout=120)
        if proc.returncode != 0:
            last = (proc.stderr.strip().splitlines() or ["(nothing said)"])[-1]
            return None, f"the installer failed to load: {last}"
        result = json.loads(proc.stdout.splitlines()[-1])
        result["folder"] = folder
        return result, None


def pieces_held(front_end, pieces):
    held = []
    for page, piece in zip(("index.html", "index.html", "scripts.js", "scripts.js"), pieces):
        try:
            with open(os.path.join(front_end, page)) as f:
                held.append(piece in f.read())
        except (OSError, ValueError):   # missing, or not text in this platform's encoding
            held.append(False)
    return held


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if argv[:1] in (["-h"], ["--help"]):
        print(__doc__.strip())
        return 0
    if len(argv) not in (1, 2):
        print(f"{__doc__.split(chr(10) * 2)[1]}: one or two folders", file=sys.stderr)
        return 2
    plugin_folder = os.path.abspath(argv[0])
    front_end = os.path.abspath(argv[1] if len(argv) > 1 else argv[0])
    problems = []

    def say(label, text):
        print(f"  {label:<12}{text}")

    print(f"Velmorin check {VERSION if SHIPPED else '(source tree)'} on CPython {sys.version.split()[0]} ({BITS}-bit, "
          f"{sys.platform}): it changes nothing")
    problem = runtime_problem()
    if problem:
        print(f"problem: {problem}")
        return 1
    files = {}
    for name, folder in zip(MODULES, (plugin_folder, front_end)):
        path = module_file(folder, name)
        if path is None:
            problems.append(f"no {name}{importlib.machinery.EXTENSION_SUFFIXES[0]} in {folder}")
            continue
        files[name] = path
        line, problem = digest_line(path, name)
        if problem:
            problems.append(problem)
        else:
            say("plug-in" if name == "Velmorin" else "installer", f"{path}: {line}")

    if "Velmorin" in files:
        host_stand_ins()
        try:
            velmorin = load_plugin(files["Velmorin"])
        except Exception as exc:  # noqa: BLE001 - whatever stops the load is the player's answer
            problems.append(f"Velmorin does not load: {type(exc).__name__}: {exc}")
        else:
            say("loaded", "Velmorin, with stand-ins of the host's modules (none of the host's code runs)")
            percent = velmorin.Velmorin_Percentage(*SETTING.values(), "check", True)
            say("estimate", f"{percent:.2f} % of {SESSIONS} simulated sessions reach the goal at base unit 1, "
                            f"bankroll 100, goal 20, loss limit 50 (exact {EXACT_PERCENT:.2f} %, within "
                            f"{TOLERANCE:.2f} points expected)")
            problem = estimate_problem(percent)
            if problem:
                problems.append(problem)

    if "Add_strategy_Velmorin" in files:
        missing = [page for page in PAGES if not os.path.isfile(os.path.join(front_end, page))]
        result, problem = try_installer(files["Add_strategy_Velmorin"], front_end)
        if problem:
            problems.append(problem)
        elif os.path.normcase(result["base_path"]) != os.path.normcase(result["folder"]):
            problems.append(f"the installer would write into {result['base_path']}, not beside its own file")
        else:
            already = pieces_held(front_end, result["pieces"])
            if all(already):
                say("installer", "loads; your front end holds the strategy already: nothing more goes in")
            elif result["printed"]:
                problems.extend(f"the installer says, on a copy of your front end: {line}"
                                for line in result["printed"])
            else:
                say("installer", "loads, and its edits go in on a copy of your front end, nothing printed "
                                 f"({sum(result['held'])} of 4 pieces in place after it)")
            if missing:
                problems.append(f"no {' or '.join(missing)} in {front_end}: the installer has nothing to edit there")
        say("writes to", f"{os.path.join(front_end, 'index.html')} and {os.path.join(front_end, 'scripts.js')}, "
                         "beside its own file, at the host's next start (an unpacked host)")
        say("", "a packed host (one .exe): the folder it unpacks itself into at each start, never this one")

    sender = os.environ.get("VELMORIN_REPORT_SENDER_ADDRESS", "")
    say("reports", f"sent from {sender} (VELMORIN_REPORT_SENDER_ADDRESS)" if sender else
        "VELMORIN_REPORT_SENDER_ADDRESS is not set: sent from the address built into Velmorin")
    for problem in problems:
        print(f"problem: {problem}")
    print("all well: nothing was changed" if not problems else
          f"{len(problems)} problem{'s' if len(problems) > 1 else ''}: nothing was changed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
