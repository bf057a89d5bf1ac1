"""Repeated calls of the betting model and the settings reader keep memory
flat: one leaked reference per call would show as megabytes here."""

import pytest

import Velmorin
from support.leaks import growth, raises

CALLS = 100_000
ALLOWED_GROWTH = 64 * 1024  # bytes; a leaked float per call would be ~2.4 MB


@pytest.fixture(scope="module")
def settings_path(tmp_path_factory):
    path = tmp_path_factory.mktemp("leaks") / "form_data.txt"
    path.write_text('{"Velmorin_color": "Red", "option_menu_mode": "Agressive", "switch_color_velmorin": 2}')
    return str(path)


CASES = {
    "get_color": lambda: Velmorin.get_color(7.0),
    "get_dozen": lambda: Velmorin.get_dozen("7"),
    "get_column": lambda: Velmorin.get_column(35),
    "switch_color": lambda: Velmorin.switch_color("Red", cons_losses=2.0, switch_cons_losses=2),
    "bet_amount_on_color": lambda: Velmorin.bet_amount_on_color(2.5, "Conservative"),
    "bet_amount_on_dozen": lambda: Velmorin.bet_amount_on_dozen(2.5),
    "bet_amount_on_column": lambda: Velmorin.bet_amount_on_column(2.5),
    "bet_amount_on_double_street": lambda: Velmorin.bet_amount_on_double_street(2.5),
    "bet_amount_per_step": lambda: Velmorin.bet_amount_per_step(2.5, mode=None),
    "profit_on_color": lambda: Velmorin.profit_on_color(9, 2.5, "Red", "Agressive"),
    "profit_on_dozen": lambda: Velmorin.profit_on_dozen(15, 2.5),
    "profit_on_column": lambda: Velmorin.profit_on_column(9, "Red", 2.5),
    "profit_on_double_street": lambda: Velmorin.profit_on_double_street(9, 2.5),
    "profit_brut_on_step": lambda: Velmorin.profit_brut_on_step(9, 2.5, "Red", "Agressive"),
    "profit_net_on_step": lambda: Velmorin.profit_net_on_step(9, 2.5, "Red", "Agressive"),
    "calculate_step": lambda: Velmorin.calculate_step(0, 8, 1.0, "Red", "Conservative"),
    "calculate_step (error)": raises(lambda: Velmorin.calculate_step(0, 8, 1, "Red"), TypeError),
    "profit_on_color (error)": raises(lambda: Velmorin.profit_on_color(9, None, "Red", "Agressive"), TypeError),
    "process_data (error)": raises(lambda: Velmorin.process_data(None), AttributeError),
}


@pytest.mark.parametrize("name", list(CASES))
def test_model_calls_keep_memory_flat(name):
    assert growth(CASES[name], CALLS // 3, warm=1000) < ALLOWED_GROWTH


def test_settings_reader_keeps_memory_flat(settings_path):
    assert growth(lambda: Velmorin.process_data(Velmorin.read_data_from_file(settings_path)), 20_000 // 3,
                  warm=1000) < ALLOWED_GROWTH
