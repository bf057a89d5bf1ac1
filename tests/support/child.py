"""The one child-interpreter runner, for what happens once per process
(imports, the installer's run) and for runs that must not disturb this one."""
import os
import subprocess
import sys
import textwrap

from support.modules import BUILD_DIR, HOSTSIM_DIR, TESTS_DIR


def subprocess_env(*extra_paths, hostsim=True, only=False):
    """Environment for a child interpreter: `extra_paths` first on its path,
    then the built modules, the stand-in host and the tests (`only`: nothing
    but `extra_paths`; `hostsim` False: no stand-in host nor tests)."""
    env = dict(os.environ)
    paths = [str(p) for p in extra_paths]
    if not only:
        paths += [str(BUILD_DIR)] + ([str(HOSTSIM_DIR), str(TESTS_DIR)] if hostsim else [])
    env["PYTHONPATH"] = os.pathsep.join(paths)
    return env


def run_python(code, *args, env=None, cwd=None, timeout=120):
    """`python -c code args...` with `code` dedented; the completed process,
    output captured as text."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
                          env=subprocess_env() if env is None else env, cwd=cwd, capture_output=True, text=True,
                          timeout=timeout)


def run_child(code, *extra_paths, hostsim=True):
    """Runs `code` in a new interpreter; returns its stdout (fails on error)."""
    proc = run_python(code, env=subprocess_env(*extra_paths, hostsim=hostsim))
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


def run_in_folder(folder, code):
    """Runs `code` in a new interpreter whose only import path and working
    folder is `folder`; the completed process."""
    env = subprocess_env(folder, only=True)
    env.pop("PYTHONSTARTUP", None)
    return run_python(code, env=env, cwd=folder)


# For a child's code: `exec(ISOLATED_AT_ONCE)` defines isolated_at_once(code,
# count=4), which runs `code` in `count` isolated sub-interpreters (each with
# its own GIL and allocator) at once, a thread each, and returns the reprs of
# the errors they raised.
ISOLATED_AT_ONCE = """
import threading
import _xxsubinterpreters as interpreters


def isolated_at_once(code, count=4):
    failures = []

    def run():
        interpreter = interpreters.create(isolated=True)
        try:
            interpreters.run_string(interpreter, code)
        except Exception as e:
            failures.append(repr(e))
        finally:
            interpreters.destroy(interpreter)
    threads = [threading.Thread(target=run) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return failures
"""
