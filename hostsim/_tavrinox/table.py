"""One table's state machine: its clock, the betting window, the chips laid
and the rounds settled."""
import dataclasses
import random
import time

from _tavrinox.money import chip_cents, to_cents, to_money
from _tavrinox.profiles import FIELD_KINDS, field_kind, field_numbers, profile_for

@dataclasses.dataclass
class SpinRecord:
    round: int
    number: int
    laid: dict          # field -> money laid on it
    stake: float        # all money laid in the round
    payout: float       # money the winning fields paid back, stakes included
    requested: list     # stakes asked of find_best_combination while the round was open
    rejected: list      # (field, reason) of clicks the table refused in the round
    opened_at: float
    closed_at: float


class Table:
    def __init__(self, casino, name, settings):
        self.casino = casino
        self.name = name
        self.profile = profile_for(name)
        self.settings = settings
        self.chips = sorted({chip_cents(c): c for c in self.profile.chips}.items(), reverse=True)
        self.wheel = random.Random(
            None if settings.seed is None else f"{settings.seed}:{casino}:{name}")
        self.clock = 0.0
        self.phase = "closed"
        self.round = 0
        self.next_open = settings.spin_seconds
        self.close_at = None
        self.layout = {}            # field -> cents, current round
        self.requested = []
        self.round_rejected = []
        self.selected = None        # (cents, chip value) of the selected chip
        # Winning numbers, oldest first. The table is mid-game when we arrive: the
        # number of the round before ours is already showing.
        self.numbers = [self.wheel.randrange(37)]
        self.spins = []             # SpinRecord per settled round
        self.rejected = []          # (round, field, reason) over the whole run
        self.light_left = settings.light_count
        self.muted = False

    # time
    def _wait(self, seconds):
        """Advances table time by at most the wait limit; True when the full wait fitted."""
        seconds = max(0.0, seconds)
        fits = seconds <= self.settings.wait_limit
        step = seconds if fits else self.settings.wait_limit
        self.clock += step
        if self.settings.time_scale > 0 and step > 0:
            time.sleep(step * self.settings.time_scale)
        return fits

    def pause(self, seconds):
        """Holds the next opening back, as a dealer change does."""
        if self.phase == "closed":
            self.next_open += seconds
        else:
            self.close_at += seconds

    # phases
    def open_betting(self):
        if self.phase == "open":
            return True
        if not self._wait(self.next_open - self.clock):
            return False
        self.phase = "open"
        self.round += 1
        self.layout, self.requested, self.round_rejected = {}, [], []
        self.close_at = self.clock + self.settings.bet_seconds
        return True

    def close_betting(self):
        if self.phase == "closed":
            return True
        opened_at = self.close_at - self.settings.bet_seconds
        if not self._wait(self.close_at - self.clock):
            return False
        self.phase = "closed"
        number = self.wheel.randrange(37)
        self.numbers.append(number)
        payout = sum(cents * FIELD_KINDS[field_kind(field)][0]
                     for field, cents in self.layout.items() if number in field_numbers(field))
        self.spins.append(SpinRecord(
            round=self.round, number=number,
            laid={field: to_money(cents) for field, cents in self.layout.items()},
            stake=to_money(sum(self.layout.values())), payout=to_money(payout),
            requested=list(self.requested), rejected=list(self.round_rejected),
            opened_at=opened_at, closed_at=self.clock))
        self.next_open = self.clock + self.settings.spin_seconds
        return True

    # chips
    def select_chip(self, chip):
        cents = chip_cents(chip)
        for table_cents, value in self.chips:
            if table_cents == cents:
                self.selected = (cents, value)
                return
        raise ValueError(f"table {self.name!r} has no chip of value {chip!r}")

    def click(self, field):
        reason = None
        if self.phase != "open":
            reason = "betting closed"
        elif self.selected is None:
            reason = "no chip selected"
        else:
            limit = to_cents(self.profile.max_bets[FIELD_KINDS[field_kind(field)][1]])
            if self.layout.get(field, 0) + self.selected[0] > limit:
                reason = "above table limit"
        if reason is not None:
            self.rejected.append((self.round, field, reason))
            self.round_rejected.append((field, reason))
            return
        self.layout[field] = self.layout.get(field, 0) + self.selected[0]

    def laid_now(self):
        """The chips on the table in the current (or last) round: field -> money."""
        return {field: to_money(cents) for field, cents in self.layout.items()}

    def laid_per_spin(self):
        return [dict(record.laid) for record in self.spins]
