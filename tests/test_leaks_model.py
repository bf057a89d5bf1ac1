"""Repeated calls of the betting model and the settings reader keep memory
flat and leave the reference counts of what they are handed as they were:
one leaked float per call would show as 2 MB here (32 bytes over 66,666
traced calls), against the measure's limit of 8 KB."""

import pytest

import Velmorin
from support.leaks import assert_flat, raises

CALLS = 100_000


def fresh(text):
    """A str of its own, not the interned constant: its count is the calls' alone."""
    return "".join(list(text))


# Objects of their own, handed to every call of a case.
SEVEN, STEP, ONE, TWO = float("7.0"), float("2.5"), float("1.0"), float("2.0")
RED, AGRESSIVE, CONSERVATIVE, TEXT_SEVEN = fresh("Red"), fresh("Agressive"), fresh("Conservative"), fresh("7")


def case(name, *args, error=None, **kwargs):
    """(call, watched): Velmorin.<name>(*args, **kwargs), its `error` caught."""
    def call():
        return getattr(Velmorin, name)(*args, **kwargs)
    return (raises(call, error) if error else call), [*args, *kwargs.values()]


CASES = {
    "get_color": case("get_color", SEVEN),
    "get_dozen": case("get_dozen", TEXT_SEVEN),
    "get_column": case("get_column", 35),
    "switch_color": case("switch_color", RED, cons_losses=TWO, switch_cons_losses=2),
    "bet_amount_on_color": case("bet_amount_on_color", STEP, CONSERVATIVE),
    "bet_amount_on_dozen": case("bet_amount_on_dozen", STEP),
    "bet_amount_on_column": case("bet_amount_on_column", STEP),
    "bet_amount_on_double_street": case("bet_amount_on_double_street", STEP),
    "bet_amount_per_step": case("bet_amount_per_step", STEP, mode=None),
    "profit_on_color": case("profit_on_color", 9, STEP, RED, AGRESSIVE),
    "profit_on_dozen": case("profit_on_dozen", 15, STEP),
    "profit_on_column": case("profit_on_column", 9, RED, STEP),
    "profit_on_double_street": case("profit_on_double_street", 9, STEP),
    "profit_brut_on_step": case("profit_brut_on_step", 9, STEP, RED, AGRESSIVE),
    "profit_net_on_step": case("profit_net_on_step", 9, STEP, RED, AGRESSIVE),
    "calculate_step": case("calculate_step", 0, 8, ONE, RED, CONSERVATIVE),
    "calculate_step (error)": case("calculate_step", 0, 8, 1, RED, error=TypeError),
    "profit_on_color (error)": case("profit_on_color", 9, None, RED, AGRESSIVE, error=TypeError),
    "process_data (error)": case("process_data", None, error=AttributeError),
}


@pytest.mark.parametrize("name", list(CASES))
def test_model_calls_keep_memory_flat(name):
    call, watched = CASES[name]
    assert_flat(call, CALLS // 3, watched, warm=1000)


def test_settings_reader_keeps_memory_flat(settings_path):
    path = fresh(settings_path)
    assert_flat(lambda: Velmorin.process_data(Velmorin.read_data_from_file(path)), 20_000 // 3, [path], warm=1000)


@pytest.fixture(scope="module")
def settings_path(tmp_path_factory):
    path = tmp_path_factory.mktemp("leaks") / "form_data.txt"
    path.write_text('{"Velmorin_color": "Red", "option_menu_mode": "Agressive", "switch_color_velmorin": 2}')
    return str(path)
