# The player's odds tool, run from the source tree against the build:
#   make odds ARGS='--table "Standard Roulette" --balance 100 --goal 20 --max-loss 50 --plot odds.png'
# ARGS are handed to `python -m velmorin_odds` as the shell reads them (`make odds ARGS=--help`).
# The build's own lines go to stderr: stdout is the tool's alone (`--json` into a pipe).
.PHONY: odds

ODDS_ENV = VELMORIN_BUILD_DIR=$(abspath $(BUILD))/lib VELMORIN_HOSTSIM_DIR=$(abspath hostsim) \
  PYTHONPATH=$(abspath $(BUILD))/lib

odds: ## exact odds of a session, ranked base units, plots (options: ARGS="--help")
	@$(MAKE) --no-print-directory build >&2
	@$(ODDS_ENV) $(VPY) -m velmorin_odds $(ARGS)
