"""python -m velmorin_odds: exact odds of Velmorin sessions (--help for the options)."""
from velmorin_odds.cli import entry

entry()
