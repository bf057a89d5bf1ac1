# Velmorin: build, test and demo. Every target sets up what it needs itself.
SHELL := /bin/bash
PYTHON ?= $(shell scripts/find-python)
VENV := .venv
VPY := $(VENV)/bin/python
BUILD ?= build
BUILD_TYPE ?= Release
CMAKE_ARGS ?=
# Extra set-up the tests need (browser, system packages); mk/*.mk add to it.
TEST_DEPS :=
-include mk/*.mk

.PHONY: all venv build test demo bench clean

all: build

venv: $(VENV)/.installed

$(VENV)/.installed: requirements-dev.txt
	@test -n "$(PYTHON)" || { echo "no CPython 3.12 found; set PYTHON" >&2; exit 1; }
	$(PYTHON) -m venv $(VENV)
	$(VPY) -m pip install --quiet --upgrade pip
	$(VPY) -m pip install --quiet -r requirements-dev.txt
	touch $@

build: venv
	$(VENV)/bin/cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DPython_EXECUTABLE=$(abspath $(VPY)) $(CMAKE_ARGS)
	$(VENV)/bin/cmake --build $(BUILD)

test: build $(TEST_DEPS)
	VELMORIN_BUILD_DIR=$(abspath $(BUILD))/lib $(VPY) -m pytest -q tests

demo: build
	VELMORIN_BUILD_DIR=$(abspath $(BUILD))/lib $(VPY) demo/run_demo.py

bench: build
	VELMORIN_BUILD_DIR=$(abspath $(BUILD))/lib $(VPY) bench/bench_simulation.py
	VELMORIN_BUILD_DIR=$(abspath $(BUILD))/lib $(VPY) bench/bench_odds.py

clean:
	rm -rf $(BUILD) dist demo-output
