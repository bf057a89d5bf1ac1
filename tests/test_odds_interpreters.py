"""The odds solver in isolated sub-interpreters (each with its own GIL and
allocator), several at once: what the module keeps belongs to the interpreter
that made it. Each case runs in a child process."""
import textwrap

from support.child import ISOLATED_AT_ONCE, run_child

# Run in each sub-interpreter: errors raised through solve (each with the
# module's traceback entry), then a solve that succeeds.
IN_EACH = """
    import velmorin_odds
    for _ in range(2000):
        try:
            velmorin_odds.solve(rules="live", base_unit=0, balance=100, goal=20, max_loss=50)
        except ValueError as e:
            assert "base_unit" in str(e)
    r = velmorin_odds.solve(rules="live", base_unit=1, balance=40, goal=6, max_loss=20)
    assert abs(sum(r["outcomes"].values()) - 1) < 1e-9
"""


def test_isolated_interpreters_raise_through_solve_at_once_and_the_main_one_after_them():
    out = run_child(f"""
        import sys, traceback
        exec({ISOLATED_AT_ONCE!r})
        code = "import sys\\nsys.path[:0] = " + repr(sys.path) + "\\n" + {textwrap.dedent(IN_EACH)!r}
        print(isolated_at_once(code))
        # The main interpreter, after the others have ended.
        import velmorin_odds
        for _ in range(3):
            try:
                velmorin_odds.solve(rules="live", base_unit=0, balance=100, goal=20, max_loss=50)
            except ValueError as e:
                print(traceback.extract_tb(e.__traceback__)[-1].name)
    """)
    assert out == "[]\n" + "_velmorin_odds.solve\n" * 3
