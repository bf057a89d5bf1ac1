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
# Extra set-up and checks `make test` runs before the plain suite, the
# hardening checks first (TEST_STAGES), each with a title for its header
# line; mk/*.mk add to it. TEST_SETUP: the set-ups the sanitizer suite needs
# before it runs.
TEST_DEPS :=
TEST_SETUP :=
-include mk/*.mk

.PHONY: all help venv venv-demo build test demo bench clean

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

build: venv-demo ## configure and build both modules (and the test hooks) into $(BUILD)/
	$(VENV)/bin/cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DPython_EXECUTABLE=$(abspath $(VPY)) $(CMAKE_ARGS)
	$(VENV)/bin/cmake --build $(BUILD)

# Each stage under a header line, with its duration when it ends.
TEST_STAGES = $(filter $(HARDENING_CHECKS),$(TEST_DEPS)) $(filter-out $(HARDENING_CHECKS),$(TEST_DEPS))
STAGE = scripts/stage

test: venv build ## every check, a stage each: sanitizers, valgrind, memory, set-ups, workflow lint, plain suite
	@$(foreach stage,$(TEST_STAGES),$(STAGE) "$(or $(STAGE_TITLE_$(stage)),$(stage))" \
	  $(MAKE) --no-print-directory $(stage) &&) true
	@$(STAGE) "plain suite" env VELMORIN_BUILD_DIR=$(abspath $(BUILD))/lib $(VPY) -m pytest -q tests

demo: build ## build, then a dry run against the simulated host (options: ARGS="...")
	VELMORIN_BUILD_DIR=$(abspath $(BUILD))/lib $(VPY) demo/run_demo.py $(ARGS)

# Every benchmark always runs; the target fails afterwards if any missed one.
bench: build ## benchmarks of the estimate and of the exact solver; fails when a target is missed
	@status=0; \
	VELMORIN_BUILD_DIR=$(abspath $(BUILD))/lib $(VPY) bench/bench_simulation.py || status=1; \
	VELMORIN_BUILD_DIR=$(abspath $(BUILD))/lib $(VPY) bench/bench_odds.py || status=1; \
	VELMORIN_BUILD_DIR=$(abspath $(BUILD))/lib $(VPY) bench/bench_odds_memory.py || status=1; \
	exit $$status

clean: ## remove every folder the Makefile and the tests make: build*/, dist/, demo-output/, caches (.venv stays)
	rm -rf build*/ $(BUILD) $(CLEAN_DIRS) demo-output .hypothesis .pytest_cache $(shell find . -path ./.venv -prune -o -type d -name __pycache__ -print)
