"""The one leak measure: memory traced over repeated calls once the
runtime's caches have settled, and the reference counts of the objects the
calls see."""
import gc
import os
import sys
import tracemalloc

# Under PYTHONMALLOC=malloc (the sanitizer run) `assert_flat` does not
# assert the memory figure: that run still makes every call and checks the reference counts;
# the memory figure is the plain run's (and the valgrind run's).
SYSTEM_ALLOCATOR = os.environ.get("PYTHONMALLOC", "").startswith("malloc")

# Bytes over the later repetitions of an `assert_flat`: a leaked float per
# call is 32 bytes.
ALLOWED_GROWTH = 8 * 1024


def _traced():
    """Bytes traced once garbage is collected and the interpreter's type
    attribute cache is emptied. That cache keeps a reference to the name of
    every lookup it holds, found by the name object's address; names made
    afresh on each call (as C code looking an attribute up by a C string
    does, e.g. a text-mode open() asking its codec for "incrementalencoder")
    stay alive in its slots until another lookup takes the slot. How many
    stay depends on where the allocator puts them, so on everything run
    before: kilobytes come and go in steps, in any test that writes a
    file in text mode."""
    gc.collect()
    sys._clear_type_cache()
    return tracemalloc.get_traced_memory()[0]


def growth(call, repeats, warm=200):
    """Bytes traced over 2 * `repeats` calls made after `warm` untraced and
    `repeats` traced calls, as twice the smaller of its two halves.

    The first calls fill the runtime's caches and free lists (tuples,
    floats, dict tables) and the first `repeats` under tracing let them
    settle. A leak grows on through both later runs of `repeats` calls, by
    the same amount in each; memory set aside once (a dict or list table
    that grows, a cache filled late) falls in one of them only.
    """
    for _ in range(warm):
        call()
    gc.collect()
    tracemalloc.start()
    try:
        for _ in range(repeats):
            call()
        settled = _traced()
        for _ in range(repeats):
            call()
        middle = _traced()
        for _ in range(repeats):
            call()
        end = _traced()
        return 2 * min(middle - settled, end - middle)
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
