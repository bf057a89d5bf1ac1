"""What the plug-in publishes, as the host relies on it: the names its load
sequence binds, the 22 functions in order, their calling forms and
parameter names. Written out here, apart from the library's own table, so
that the tests check that table."""

LOAD_SEQUENCE = ["Tavrinox", "time", "datetime", "os", "Percentages", "pyautogui", "json", "Live_Graph"]
PUBLISHED = [
    "read_data_from_file", "process_data", "get_color", "switch_color", "get_dozen", "get_column",
    "bet_amount_on_color", "bet_amount_on_dozen", "bet_amount_on_column", "bet_amount_on_double_street",
    "bet_amount_per_step", "profit_on_color", "profit_on_dozen", "profit_on_column", "profit_on_double_street",
    "profit_brut_on_step", "profit_net_on_step", "calculate_step", "Velmorin_Strategy", "Velmorin_Simulator",
    "Velmorin_Percentage", "Velmorin_Optimal_Base_Unit",
]
ONE_POSITIONAL = {"read_data_from_file", "process_data", "get_color", "get_dozen", "get_column",
                  "bet_amount_on_dozen", "bet_amount_on_column", "bet_amount_on_double_street"}
PARAMETERS = {
    "switch_color": ["color", "cons_losses", "switch_cons_losses"],
    "bet_amount_on_color": ["step", "mode"],
    "bet_amount_per_step": ["step", "mode"],
    "profit_on_color": ["result", "step", "color", "mode"],
    "profit_on_dozen": ["result", "step"],
    "profit_on_column": ["result", "color", "step"],
    "profit_on_double_street": ["result", "step"],
    "profit_brut_on_step": ["result", "step", "color", "mode"],
    "profit_net_on_step": ["result", "step", "color", "mode"],
    "calculate_step": ["partial_losses_step1", "result", "step", "color", "mode"],
    "Velmorin_Strategy": ["casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss",
                          "number", "to_addr", "version", "liveStats"],
    "Velmorin_Simulator": ["base_unit", "initial_balance", "goal", "max_loss"],
    "Velmorin_Percentage": ["base_unit", "initial_balance", "goal", "max_loss", "username", "already_checked"],
    "Velmorin_Optimal_Base_Unit": ["casino", "table", "currency", "initial_balance", "goal", "max_loss",
                                   "username"],
}
