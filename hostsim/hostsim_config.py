"""Settings of the simulated host, read from the environment.

HOSTSIM_SEED         seed of the wheels (table wheels and Percentages); unset: unpredictable
HOSTSIM_OUTPUT_DIR   folder for the database, the outbox and the graphs (default ./hostsim-output)
HOSTSIM_BET_SECONDS  length of a betting window in table time (default 15)
HOSTSIM_SPIN_SECONDS time from the close to the next opening in table time (default 10)
HOSTSIM_WAIT_LIMIT   longest a table wait lasts before it answers false (default 60)
HOSTSIM_TIME_SCALE   real seconds slept per second of table time (default 0: no sleeping)
HOSTSIM_LIGHT_COUNT  how many times is_light answers true at a new table (default 0)
HOSTSIM_FROM_ADDR    sender used when send_email gets no from_addr
"""
import dataclasses
import datetime
import itertools
import os
import pathlib
import re

DEFAULT_OUTPUT_DIR = "hostsim-output"


def parse_seed(text):
    """An integer seed when the text is one, else the text itself; None when unset or blank."""
    if text is None or not text.strip():
        return None
    try:
        return int(text)
    except ValueError:
        return text


def _number(name, default, cast=float, minimum=0):
    text = os.environ.get(name, "").strip()
    if not text:
        return default
    value = cast(text)
    if value < minimum:
        raise ValueError(f"{name} must be at least {minimum}, got {text!r}")
    return value


@dataclasses.dataclass
class Settings:
    seed: object = None
    bet_seconds: float = 15.0
    spin_seconds: float = 10.0
    wait_limit: float = 60.0
    time_scale: float = 0.0
    light_count: int = 0
    from_addr: str = "hostsim@localhost"

    @classmethod
    def from_environment(cls):
        return cls(
            seed=parse_seed(os.environ.get("HOSTSIM_SEED")),
            bet_seconds=_number("HOSTSIM_BET_SECONDS", 15.0),
            spin_seconds=_number("HOSTSIM_SPIN_SECONDS", 10.0),
            wait_limit=_number("HOSTSIM_WAIT_LIMIT", 60.0),
            time_scale=_number("HOSTSIM_TIME_SCALE", 0.0),
            light_count=_number("HOSTSIM_LIGHT_COUNT", 0, cast=int),
            from_addr=os.environ.get("HOSTSIM_FROM_ADDR", "").strip() or "hostsim@localhost",
        )


def output_dir(create=True):
    """The output folder (HOSTSIM_OUTPUT_DIR, read at every call), created on first use."""
    path = pathlib.Path(os.environ.get("HOSTSIM_OUTPUT_DIR") or DEFAULT_OUTPUT_DIR).resolve()
    if create:
        path.mkdir(parents=True, exist_ok=True)
    return path


def output_subdir(name):
    path = output_dir() / name
    path.mkdir(exist_ok=True)
    return path


def database_path():
    return output_dir() / "hostsim.sqlite3"


_UNSAFE = re.compile(r"[^A-Za-z0-9_-]+")
_serial = itertools.count(1)


def safe_name(text, limit=40):
    """A file-name fragment of letters, digits, '-' and '_' only, never empty."""
    return _UNSAFE.sub("_", str(text)).strip("_")[:limit] or "x"


def create_output_file(subdir, labels, suffix):
    """Opens a new file <output>/<subdir>/<time>-<serial>-<labels>.<suffix> for binary writing.

    The labels are sanitised, so caller-supplied text never changes the folder;
    an existing file is never overwritten.
    """
    folder = output_subdir(subdir)
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    tail = "-".join(safe_name(label) for label in labels)
    while True:
        path = folder / f"{stamp}-{next(_serial):04d}-{tail}.{suffix}"
        try:
            return path, open(path, "xb")
        except FileExistsError:
            continue
