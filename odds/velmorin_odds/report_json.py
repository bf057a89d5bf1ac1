"""The JSON a program reads: the same figures as the text, one object on one line."""
import json
import math

from . import advice, night, ranking


def _clean(value):
    """JSON without NaN or infinity (null instead), tuples as lists."""
    if isinstance(value, float):
        return value if math.isfinite(value) else None
    if isinstance(value, dict):
        return {str(k): _clean(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_clean(v) for v in value]
    return value


def result_json(result, exact_balances=False):
    """The solver's result with its distribution one entry per cent; with `exact_balances` also as
    the solver computed it (exact_distribution). A session that never plays has no figures: its
    rules only."""
    if not advice.plays({"result": result}):
        return {"rules": result["rules"]}
    out = dict(result, distribution=night.by_cent(result["distribution"]))
    if exact_balances:
        out["exact_distribution"] = result["distribution"]
    return out


def setting_json(setting, args):
    return {"base_unit": setting.base_unit, "mode": setting.mode, "swap_after": setting.swap_after,
            "table_max": setting.table_max,
            "fit_test": ranking.fits(setting.base_unit, args.balance, args.goal, args.max_loss)}


def one_json(setting, result, args, night_doc=None):
    doc = {"settings": {"base_unit": setting.base_unit, "balance": args.balance, "goal": args.goal,
                        "max_loss": args.max_loss, "mode": setting.mode, "swap_after": setting.swap_after,
                        "table_max": setting.table_max},
           **result_json(result, args.exact_balances),
           "fit_test": ranking.fits(setting.base_unit, args.balance, args.goal, args.max_loss)}
    row = {"setting": setting, "result": result}
    doc["plays"] = advice.plays(row)
    doc["never_plays"] = None if doc["plays"] else advice.why_not(setting, args.balance, args.goal, args.max_loss)
    doc["positive_expected_profit"] = doc["plays"] and result["expected_profit"] > 0
    # On a fair wheel a gain can come from the books' rounding to cents alone (see report).
    doc["gain_from_rounding"] = doc["positive_expected_profit"]
    if night_doc is not None:
        doc["sessions"] = night_doc
    return doc


def row_json(row, c, rank=None, distribution=False):
    out = setting_json(row["setting"], c.args)
    out.update(swap_thresholds=row["thresholds"], any_swap=advice.thresholds_text(row, c.thresholds) == "any",
               same_chain_as_no_swap=row["setting"] in c.run.shared, rank=rank, plays=advice.plays(row),
               never_plays=row.get("why_not"), frontier=row.get("frontier"),
               beaten_by=None)
    if row.get("beaten_by") is not None:
        beater = row["beaten_by"]
        out["beaten_by"] = {"rank": c.ranked.index(beater) + 1, "base_unit": beater["setting"].base_unit,
                            "mode": beater["setting"].mode, "swap_thresholds": beater["thresholds"]}
    result = result_json(row["result"], c.args.exact_balances and distribution)
    out.update({k: v for k, v in result.items() if distribution or k != "distribution"})
    if c.args.sessions and not distribution and advice.plays(row):
        n = c.nights.get(id(row))
        out["sessions_chance_ahead"] = None if n is None else n["chance_ahead"]
    return out


def comparison_json(c):
    args = c.args
    cost = c.cost
    doc = {"rules": c.rules, "balance": args.balance, "goal": args.goal, "max_loss": args.max_loss,
           "table": None if c.table is None else {"name": c.table.name, "profile": c.table.profile,
                                                  "colour_max": c.table.colour_max},
           "table_max": c.table_max, "candidates": c.candidates, "thresholds": c.thresholds,
           "rank_by": args.rank_by,
           "ranking": [row_json(row, c, i) for i, row in enumerate(c.ranked, 1)] + [row_json(row, c)
                                                                                  for row in c.idle],
           "best": row_json(c.chosen, c, c.ranked.index(c.chosen) + 1 if c.ranked else None, distribution=True),
           "published_search": c.search,
           "published_pick": {"base_unit": c.search["pick"],
                              "row": None if cost["row"] is None else setting_json(cost["row"]["setting"], args),
                              "cost_per_session": cost["cost"], "extra_win_chance": cost["extra_win"],
                              "least_loss_on_frontier": None if cost["least_loss"] is None else
                              setting_json(cost["least_loss"]["setting"], args)},
           "thresholds_matter": None if c.rules != "live" else _matters(c),
           "not_solved": [dict(base_unit=u.base_unit, mode=u.mode, swap_after=u.swap_after,
                               table_max=u.table_max, kind=c.run.unsolved[u][0], reason=c.run.unsolved[u][1])
                          for u in c.unsolved]}
    playing = [r["result"]["expected_profit"] for r in c.ranked]
    doc["best_expected_profit"] = max(playing) if playing else None
    doc["positive_expected_profit"] = any(p > 0 for p in playing)
    doc["gain_from_rounding"] = doc["positive_expected_profit"]
    if args.sessions:
        doc["sessions"] = c.nights.get(id(c.chosen))
    return doc


def _matters(c):
    from .report import thresholds_matter
    return thresholds_matter(c)


def print_json(obj):
    print(json.dumps(_clean(obj), separators=(",", ":"), allow_nan=False))
