"""The one rule for tests that need what only some platforms have: skipped
where it is missing, a failure on Linux under CI, an unknown need an error."""
import pytest

from support import platform as needs


class Item:
    def __init__(self, *needs):
        self.marks = [pytest.mark.needs(*needs).mark]

    def iter_markers(self, name):
        return iter([m for m in self.marks if m.name == name])


@pytest.fixture
def platform(monkeypatch):
    monkeypatch.setitem(needs.NEEDS, "here", lambda: True)
    monkeypatch.setitem(needs.NEEDS, "missing", lambda: False)
    return monkeypatch


@pytest.mark.parametrize("linux, ci, outcome", [(False, "true", pytest.skip.Exception),
                                                (True, "", pytest.skip.Exception),
                                                (True, "true", pytest.fail.Exception)])
def test_a_missing_need_skips_except_on_linux_under_ci(platform, linux, ci, outcome):
    platform.setattr(needs, "LINUX", linux)
    platform.setenv("CI", ci)
    needs.check_needs(Item("here"))  # all there: runs
    with pytest.raises(outcome, match="needs missing, which this platform lacks"):
        needs.check_needs(Item("here", "missing"))


def test_an_unknown_need_is_an_error(platform):
    with pytest.raises(pytest.fail.Exception, match="unknown need 'fifo'"):
        needs.check_needs(Item("fifo"))


def test_a_need_linux_never_has_skips_there_naming_the_stage_that_runs_it(platform):
    platform.setattr(needs, "LINUX", True)
    platform.setenv("CI", "true")
    platform.setitem(needs.ELSEWHERE, "missing", "the other stage runs it")
    with pytest.raises(pytest.skip.Exception, match=r"needs missing, .*\(the other stage runs it\)"):
        needs.check_needs(Item("missing"))
