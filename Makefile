# Velmorin: build, test and demo. Every target sets up what it needs itself.
# `make help` lists the targets.
SHELL := /bin/bash
PYTHON ?= $(shell scripts/find-python)
VENV := .venv
VPY := $(VENV)/bin/python
# Every install is held to the exact versions of the constraints file.
PIP_INSTALL := $(VPY) -m pip install --quiet -c requirements-dev.txt
BUILD ?= build
BUILD_TYPE ?= Release
CMAKE_ARGS ?=
# Options for the demo: make demo ARGS="--bankroll 200 --goal 40"
ARGS ?=
# apt-get with sudo only when not root; the list is updated once when an
# install fails on an old list.
APT_INSTALL = sudo=; [ "$$(id -u)" -eq 0 ] || sudo=sudo; export DEBIAN_FRONTEND=noninteractive; \
  $$sudo apt-get install -y -q --no-install-recommends $(1) \
  || { $$sudo apt-get update -q && $$sudo apt-get install -y -q --no-install-recommends $(1); }

# The stages of `make test`, in the order they run, each a target of its
# own with the title of its header line. HARDENING_CHECKS are the first
# three (`make test HARDENING_CHECKS=` leaves them out for a quick run).
HARDENING_CHECKS ?= test-asan test-valgrind bench-memory
TEST_STAGES = $(HARDENING_CHECKS) browser-deps windres-deps lint-workflow test-windows test-plain
STAGE_TITLE_test-asan := sanitizers: ASan and UBSan build, whole suite
STAGE_TITLE_test-valgrind := valgrind: memcheck of one workload
STAGE_TITLE_bench-memory := memory: peak RSS against the bare interpreter
STAGE_TITLE_browser-deps := browser set-up: chromium and Playwright
STAGE_TITLE_windres-deps := resource compiler set-up: windres
STAGE_TITLE_lint-workflow := workflow lint: check-jsonschema and zizmor
STAGE_TITLE_test-windows := windows: cross-built modules, whole suite on CPython for Windows under Wine
STAGE_TITLE_test-plain := plain suite
# The set-ups every run of the whole suite needs (the sanitizer stage's too).
SUITE_SETUP := browser-deps windres-deps windows-deps

include mk/hardening.mk mk/browser.mk mk/release.mk mk/odds.mk mk/windows.mk

.PHONY: all help venv venv-demo build test test-plain demo bench clean

all: build

help: ## list the targets
	@echo "Targets (variables: PYTHON, BUILD, BUILD_TYPE, CMAKE_ARGS, ARGS, HARDENING_CHECKS, REPORT_SENDER):"
	@grep -hE '^[a-zA-Z_-]+:.*## ' $(MAKEFILE_LIST) \
	  | sed -E 's/^([a-zA-Z_-]+):.*## (.*)$$/  \1\t\2/' | expand -t 20

# The demo's needs (build tools, matplotlib) and, on top, the test tools.
venv-demo: $(VENV)/.demo-installed ## virtual environment with the build tools and the demo's needs
venv: $(VENV)/.test-installed ## virtual environment with everything, test tools included

$(VENV)/.demo-installed: requirements-demo.txt requirements-dev.txt
	@test -n "$(PYTHON)" || { echo "no CPython 3.12 found; set PYTHON" >&2; exit 1; }
	test -x $(VPY) || $(PYTHON) -m venv $(VENV)
	$(PIP_INSTALL) --upgrade pip
	$(PIP_INSTALL) -r requirements-demo.txt
	touch $@

$(VENV)/.test-installed: $(VENV)/.demo-installed requirements-test.txt
	$(PIP_INSTALL) -r requirements-test.txt
	touch $@

build: venv-demo ## configure and build into $(BUILD)/lib: Velmorin (with its test hooks), Add_strategy_Velmorin, the odds package, the ABI probe
	$(VENV)/bin/cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DPython_EXECUTABLE=$(abspath $(VPY)) $(CMAKE_ARGS)
	$(VENV)/bin/cmake --build $(BUILD)

# Each stage under a header line, with its duration when it ends; the first
# that fails ends `make test` with its status.
STAGE = scripts/stage

test: venv build ## every check, a stage each: sanitizers, valgrind, memory, set-ups, workflow lint, windows, plain suite
	@$(foreach stage,$(TEST_STAGES),$(STAGE) "$(STAGE_TITLE_$(stage))" \
	  $(MAKE) --no-print-directory $(stage) &&) true

test-plain: venv build $(SUITE_SETUP) ## the plain suite against build/
	env VELMORIN_BUILD_DIR=$(abspath $(BUILD))/lib $(VPY) -m pytest -q tests

demo: build ## build, then a dry run against the simulated host (options: ARGS="...")
	VELMORIN_BUILD_DIR=$(abspath $(BUILD))/lib $(VPY) demo/run_demo.py $(ARGS)

# Every benchmark always runs, its output kept in $(BUILD)/bench/; each ends
# with one line per target, `verdict: TARGET: met|missed (FIGURE; target
# TARGET)`. The closing summary gathers those lines (a script that printed
# none is missed); the target fails when a script failed or a target missed.
BENCH_SCRIPTS ?= bench/bench_simulation.py bench/bench_odds.py bench/bench_odds_memory.py
BENCH_OUT = $(BUILD)/bench
bench: build ## benchmarks of the estimate and of the exact solver, a verdict per target at the end; fails when one is missed
	@set -o pipefail; status=0; mkdir -p $(BENCH_OUT); : >$(BENCH_OUT)/verdicts.txt; \
	for script in $(BENCH_SCRIPTS); do \
	  log=$(BENCH_OUT)/$$(basename $$script .py).txt; \
	  VELMORIN_BUILD_DIR=$(abspath $(BUILD))/lib $(VPY) -u $$script 2>&1 | tee $$log; code=$$?; \
	  [ $$code -eq 0 ] || status=1; \
	  grep '^verdict: ' $$log >>$(BENCH_OUT)/verdicts.txt \
	    || { echo "verdict: $$script: missed (no verdict line, exit status $$code; target one per target)" \
	           >>$(BENCH_OUT)/verdicts.txt; status=1; }; \
	done; \
	grep -q '^verdict: .*: missed (' $(BENCH_OUT)/verdicts.txt && status=1; \
	echo; echo "make bench: verdicts ($(BENCH_OUT)/verdicts.txt)"; cat $(BENCH_OUT)/verdicts.txt; \
	echo "make bench: exit $$status"; exit $$status

clean: ## remove every folder the Makefile and the tests make: build*/, dist/, dist-windows/, demo-output/, caches (.venv stays)
	rm -rf build*/ $(BUILD) $(CLEAN_DIRS) demo-output .hypothesis .pytest_cache $(shell find . -path ./.venv -prune -o -type d -name __pycache__ -print)
