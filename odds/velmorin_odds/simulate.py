"""Estimates of the built plug-in (Velmorin_Percentage, 10000 sessions each) on
the stand-in host's wheel, pooled, with their 95% Wilson score interval.
Part of the build's package only (see host), not of the wheel."""
import dataclasses
import math

from . import host
from .ranking import SESSIONS_PER_ESTIMATE, Z95  # noqa: F401  (the demo's too)


def wilson(successes, trials, z=Z95):
    """95% Wilson score interval of a proportion, as fractions of 1."""
    if trials <= 0:
        raise ValueError("the interval needs at least one trial")
    p = successes / trials
    denominator = 1 + z * z / trials
    centre = (p + z * z / (2 * trials)) / denominator
    half = z / denominator * math.sqrt(p * (1 - p) / trials + z * z / (4 * trials * trials))
    # At no successes (or no failures) the bound is 0 (or 1) exactly; the subtraction leaves a crumb
    # that would put an exact value of 0 outside the interval.
    low = 0.0 if successes == 0 else max(0.0, centre - half)
    high = 1.0 if successes == trials else min(1.0, centre + half)
    return low, high


@dataclasses.dataclass
class Estimate:
    estimates: list        # each estimate as Velmorin_Percentage returned it, in percent
    seed: object
    sessions: int
    successes: int
    low: float             # Wilson interval, fractions of 1
    high: float

    @property
    def probability(self):
        return self.successes / self.sessions

    def covers(self, value):
        return self.low <= value <= self.high

    def as_dict(self, exact=None):
        out = {"estimates": self.estimates, "seed": self.seed, "sessions": self.sessions,
               "probability": self.probability, "wilson_95": [self.low, self.high]}
        out.update(exact=exact, covered=None if exact is None else self.covers(exact))
        return out


def run(count, base_unit, balance, goal, max_loss, seed, done=None):
    """`count` estimates in a row on the stand-in wheel seeded with `seed` (None: unpredictable);
    `done(n)` is told after each how many are done."""
    velmorin, percentages = host.velmorin()
    percentages.seed(seed)
    estimates = []
    for _ in range(count):
        estimates.append(velmorin.Velmorin_Percentage(base_unit, balance, goal, max_loss, "velmorin_odds", True))
        if done is not None:
            done(len(estimates))
    # Each estimate is a whole number of sessions in 10000, returned as hundredths of a percent.
    successes = sum(round(e * SESSIONS_PER_ESTIMATE / 100) for e in estimates)
    sessions = count * SESSIONS_PER_ESTIMATE
    low, high = wilson(successes, sessions)
    return Estimate(estimates, seed, sessions, successes, low, high)
