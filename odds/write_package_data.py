"""Writes the data files of the velmorin_odds package at build time:

tables.json   the stand-in host's table profiles as the tool needs them (the
              base units it proposes and its colour maximum per profile, the
              profile a table name selects), read from hostsim's own
              profiles module, so that an installed tool needs no hostsim/;
version.txt   the version the build makes: the project's version, and
              "+dev.g<commit>" when the sources are a git checkout past its
              tag v<version>, as the demo names the code it runs.

Each file is rewritten only when its text changes, so a build that changes
nothing touches nothing.

    python odds/write_package_data.py PROFILES.py VERSION SOURCE_ROOT OUT_DIR
"""
import importlib.util
import json
import pathlib
import subprocess
import sys


def profiles_module(path):
    # Loaded by its path alone: the stand-in host's package runs its table
    # machinery at import, and the profiles need none of it.
    spec = importlib.util.spec_from_file_location("_velmorin_profiles", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def tables(module):
    return {"default": module.DEFAULT_PROFILE,
            "profiles": {key: {"base_units": list(p.base_units), "colour_max": p.max_bets[6]}
                         for key, p in module.PROFILES.items()}}


def version(base, root):
    def git(*args):
        return subprocess.run(["git", "-C", str(root), *args], capture_output=True, text=True, timeout=30)
    try:
        commit = git("rev-parse", "--short", "HEAD")
        if commit.returncode != 0:
            return base          # not a checkout: the version the sources carry
        if git("describe", "--tags", "--exact-match", "--match", f"v{base}").returncode == 0:
            return base
        return f"{base}+dev.g{commit.stdout.strip()}"
    except (OSError, subprocess.SubprocessError):
        return base


def write_if_changed(path, text):
    if not path.is_file() or path.read_text(encoding="utf-8") != text:
        path.write_text(text, encoding="utf-8")


def main(profiles, base_version, root, out):
    out = pathlib.Path(out)
    out.mkdir(parents=True, exist_ok=True)
    write_if_changed(out / "tables.json", json.dumps(tables(profiles_module(profiles)), indent=1) + "\n")
    write_if_changed(out / "version.txt", version(base_version, pathlib.Path(root)) + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:])
