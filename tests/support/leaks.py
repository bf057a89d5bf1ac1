"""The one leak measure: memory traced over repeated calls once the
runtime's caches have settled, and the reference counts of the objects the
calls see."""
import gc
import os
import sys
import tracemalloc

# Under PYTHONMALLOC=malloc (the sanitizer run) the interpreter's own file
# objects leave traced memory growing: a bare loop of open(path, "w").write(x)
# gains about 9 bytes a call there and nothing with the default allocator.
# That run still makes every call and checks the reference counts; the memory
# figure is the plain run's (and the valgrind run's).
SYSTEM_ALLOCATOR = os.environ.get("PYTHONMALLOC", "").startswith("malloc")

# Bytes over the later repetitions of an `assert_flat`: a leaked float per
# call is 32 bytes.
ALLOWED_GROWTH = 8 * 1024


def growth(call, repeats, warm=200):
    """Bytes traced after 3 * `repeats` calls against after `repeats` calls.

    The first calls fill the runtime's caches and free lists (tuples,
    floats, dict tables) and the first `repeats` under tracing let them
    settle; a leak grows on through the later 2 * `repeats`.
    """
    for _ in range(warm):
        call()
    gc.collect()
    tracemalloc.start()
    try:
        for _ in range(repeats):
            call()
        gc.collect()
        settled = tracemalloc.get_traced_memory()[0]
        for _ in range(2 * repeats):
            call()
        gc.collect()
        return tracemalloc.get_traced_memory()[0] - settled
    finally:
        tracemalloc.stop()


def assert_flat(call, repeats, watched=(), allowed=ALLOWED_GROWTH, warm=200):
    """Memory flat over repeated calls, and no reference gained or lost by
    any of `watched` (objects every call is handed or handed back)."""
    call()
    gc.collect()
    counts = [sys.getrefcount(o) for o in watched]
    grown = growth(call, repeats, warm)
    gc.collect()
    if not SYSTEM_ALLOCATOR:
        assert grown < allowed, f"{grown} bytes more after {2 * repeats} further calls"
    assert [sys.getrefcount(o) for o in watched] == counts, "references gained or lost by objects the calls see"
    return grown


def raises(call, error):
    """`call`, with `error` caught: a failing call repeated as a leak check."""
    def run():
        try:
            call()
        except error:
            pass
    return run
