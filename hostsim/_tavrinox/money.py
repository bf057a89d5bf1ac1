"""Money in whole cents: amounts in and out, as the host keeps and shows them."""
import decimal
import math
import numbers

def _decimal(amount):
    if isinstance(amount, bool) or not isinstance(amount, numbers.Real):
        raise TypeError(f"money amount must be a number, not {type(amount).__name__}")
    if isinstance(amount, numbers.Integral):
        return decimal.Decimal(int(amount))
    amount = float(amount)
    if not math.isfinite(amount):
        raise ValueError(f"money amount must be finite, got {amount!r}")
    # repr is the shortest text that reads back as the same float: 0.3 is 0.30, not 0.2999...
    return decimal.Decimal(repr(amount))


def to_cents(amount):
    """Whole cents of a money amount, any fraction of a cent dropped."""
    return int((_decimal(amount) * 100).to_integral_value(rounding=decimal.ROUND_FLOOR))


def chip_cents(chip):
    cents = _decimal(chip) * 100
    if cents != cents.to_integral_value() or cents <= 0:
        raise ValueError(f"chip value {chip!r} is not a positive whole number of cents")
    return int(cents)


def to_money(cents):
    return cents / 100


def stored_money(amount):
    """A money amount as the host keeps it: a float to the cent, without the
    noise of float sums (98.39999999999999 is kept as 98.4); ints and
    anything that is not a number are kept as they are."""
    if isinstance(amount, float) and math.isfinite(amount):
        return round(amount, 2)
    return amount


def money_text(amount):
    """A money amount as the host shows it: two decimals."""
    if isinstance(amount, numbers.Real) and not isinstance(amount, bool):
        return f"{float(amount):.2f}"
    return str(amount)
