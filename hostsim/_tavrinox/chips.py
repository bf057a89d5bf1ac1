"""The split of a stake (in cents) into the table's chips."""
import math

def split_cents(cents, chips):
    """Counts per chip (chips in cents, largest first) laying at most `cents`.

    Greedy, largest chip first. When the greedy split leaves a remainder on a
    chip set where the smallest chip does not divide the others (0.2 and 0.5:
    0.6 is three 0.2 chips), a bounded search looks for an exact split that
    still uses as many large chips as possible; with none, the greedy split
    stands and the rest stays unlaid.
    """
    greedy, rest = [], cents
    for chip in chips:
        greedy.append(rest // chip)
        rest %= chip
    if rest == 0 or cents % math.gcd(*chips):
        return greedy
    exact = _exact_split(cents, chips)
    return exact if exact is not None else greedy


def _exact_split(total, chips, budget=20000):
    failed, visits = set(), [0]

    def search(i, rest):
        if rest == 0:
            return [0] * (len(chips) - i)
        if i == len(chips) or (i, rest) in failed or visits[0] > budget:
            return None
        visits[0] += 1
        for count in range(rest // chips[i], -1, -1):
            tail = search(i + 1, rest - count * chips[i])
            if tail is not None:
                return [count] + tail
        failed.add((i, rest))
        return None

    return search(0, total)
