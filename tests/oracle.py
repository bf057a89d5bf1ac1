"""Pure-Python reference of the betting model and the settings reader.

Written straight from the rules, independent of the C++ code: the
differential tests run both on the same inputs and compare value and type.
"""
import json
import os

RED = [1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36]
BLACK = [2, 4, 6, 8, 10, 11, 13, 15, 17, 20, 22, 24, 26, 28, 29, 31, 33, 35]
DOUBLE_STREETS = [7, 8, 9, 10, 11, 12, 25, 26, 27, 28, 29, 30]


def _member(value, numbers):
    for n in numbers:
        if value == n:
            return True
    return False


def read_data_from_file(file_path):
    if os.stat(file_path).st_size == 0:
        return None
    with open(file_path, "r") as file:
        data = json.load(file)
    return data


def process_data(data):
    return (data.get("Velmorin_color"), data.get("option_menu_mode"), data.get("switch_color_velmorin"))


def get_color(result):
    if _member(result, RED):
        return "Red"
    if _member(result, BLACK):
        return "Black"
    return 0


def get_dozen(result):
    for label, first in (("First Dozen", 1), ("Second Dozen", 13), ("Third Dozen", 25)):
        if _member(result, range(first, first + 12)):
            return label
    return 0


def get_column(result):
    for label, first in (("First Column", 1), ("Second Column", 2), ("Third Column", 3)):
        if _member(result, range(first, 37, 3)):
            return label
    return 0


def switch_color(color, cons_losses, switch_cons_losses):
    if cons_losses == switch_cons_losses:
        if color == "Red":
            color = "Black"
        elif color == "Black":
            color = "Red"
        cons_losses = 0
    return cons_losses, color


def bet_amount_on_color(step, mode):
    if mode == "Conservative":
        return 7 * step
    return 8 * step


def bet_amount_on_dozen(step):
    return 2 * step


def bet_amount_on_column(step):
    return 3 * step


def bet_amount_on_double_street(step):
    return step


def bet_amount_per_step(step, mode):
    return (bet_amount_on_color(step, mode) + bet_amount_on_dozen(step) + bet_amount_on_column(step)
            + 2 * bet_amount_on_double_street(step))


def profit_on_color(result, step, color, mode):
    brut_profit = 0
    if get_color(result) == "Red" and color == "Red":
        brut_profit += 2 * bet_amount_on_color(step, mode)
    elif get_color(result) == "Black" and color == "Black":
        brut_profit += 2 * bet_amount_on_color(step, mode)
    return brut_profit


def profit_on_dozen(result, step):
    brut_profit = 0
    if get_dozen(result) == "Second Dozen":
        brut_profit += 3 * bet_amount_on_dozen(step)
    return brut_profit


def profit_on_column(result, color, step):
    brut_profit = 0
    if get_column(result) == "Second Column" and color == "Black":
        brut_profit += 3 * bet_amount_on_column(step)
    elif get_column(result) == "Third Column" and color == "Red":
        brut_profit += 3 * bet_amount_on_column(step)
    return brut_profit


def profit_on_double_street(result, step):
    brut_profit = 0
    if _member(result, DOUBLE_STREETS):
        brut_profit += 6 * bet_amount_on_double_street(step)
    return brut_profit


def profit_brut_on_step(result, step, color, mode):
    return (profit_on_color(result, step, color, mode) + profit_on_dozen(result, step)
            + profit_on_column(result, color, step) + profit_on_double_street(result, step))


def profit_net_on_step(result, step, color, mode):
    return profit_brut_on_step(result, step, color, mode) - bet_amount_per_step(step, mode)


def calculate_step(partial_losses_step1, result, step, color, mode):
    net = profit_net_on_step(result, step, color, mode)
    stake = bet_amount_per_step(step, mode)
    if net < 0:
        if step > 1:
            step += 1
        else:
            if net != -stake:
                partial_losses_step1 += 1
            if net == -stake or partial_losses_step1 > 1:
                step += 1
                partial_losses_step1 = 0
    elif net > 0:
        if step > 2 and net > step:
            step -= 1
    return step, partial_losses_step1


BETTING_FUNCTIONS = [
    "get_color", "get_dozen", "get_column", "switch_color", "bet_amount_on_color", "bet_amount_on_dozen",
    "bet_amount_on_column", "bet_amount_on_double_street", "bet_amount_per_step", "profit_on_color",
    "profit_on_dozen", "profit_on_column", "profit_on_double_street", "profit_brut_on_step",
    "profit_net_on_step", "calculate_step",
]
