# Hardening checks: the sanitizer build, valgrind and the memory figures.
#
#   make test-asan      both modules built with AddressSanitizer and
#                       UndefinedBehaviorSanitizer (build-asan), the whole test
#                       suite run against them; any sanitizer report fails it
#   make test-valgrind  one memcheck run of a representative workload
#                       (tests/test_leaks_valgrind.py): no definite leak and
#                       no memory error in our modules
#   make bench-memory   peak RSS of a 10000-session estimate and of the
#                       dry-run demo against the bare interpreter
#
# `make test` runs them first (HARDENING_CHECKS in the Makefile's stage list;
# `make test HARDENING_CHECKS=` leaves them out for a quick local run).
.PHONY: test-asan asan-build asan-selfcheck harden-build test-valgrind valgrind-deps time-deps bench-memory

ASAN_BUILD ?= build-asan
HARDEN_BUILD ?= build-harden
CLEAN_DIRS += $(ASAN_BUILD) $(HARDEN_BUILD)

asan-build: venv ## sanitizer build of both modules into build-asan/
	$(VENV)/bin/cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORIN_SANITIZE=ON \
	  -DPython_EXECUTABLE=$(abspath $(VPY))
	$(VENV)/bin/cmake --build $(ASAN_BUILD)

# The run must be able to fail: a use after free in the preloaded runtime's
# view has to produce a report and a failing status.
asan-selfcheck: asan-build
	@rm -rf $(ASAN_BUILD)/selfcheck-reports
	@if VELMORIN_BUILD_DIR=$(abspath $(ASAN_BUILD))/lib scripts/asan-run --reports $(ASAN_BUILD)/selfcheck-reports \
	    $(VPY) -c 'import ctypes; libc = ctypes.CDLL(None); libc.malloc.restype = ctypes.c_void_p; \
	               p = libc.malloc(16); libc.free(ctypes.c_void_p(p)); ctypes.memset(p, 0, 16)' >/dev/null 2>&1; then \
	  echo "asan-selfcheck: a use after free went unreported" >&2; exit 1; \
	fi
	@grep -qs heap-use-after-free $(ASAN_BUILD)/selfcheck-reports/asan.* \
	  || { echo "asan-selfcheck: no report of the planted use after free" >&2; exit 1; }
	@rm -rf $(ASAN_BUILD)/selfcheck-reports
	@echo "asan-selfcheck: planted use after free reported"

test-asan: asan-selfcheck $(SUITE_SETUP) ## the whole suite against the sanitizer build
	PYTHONPATH=$(abspath scripts) VELMORIN_BUILD_DIR=$(abspath $(ASAN_BUILD))/lib \
	  scripts/asan-run $(VPY) -m pytest -q -p asan_guard -p no:cacheprovider tests

# Optimised, with debug information, no sanitizer: for valgrind and the
# memory figures.
harden-build: venv
	$(VENV)/bin/cmake -S . -B $(HARDEN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORIN_SANITIZE=OFF \
	  -DPython_EXECUTABLE=$(abspath $(VPY))
	$(VENV)/bin/cmake --build $(HARDEN_BUILD)

valgrind-deps:
	@command -v valgrind >/dev/null 2>&1 || { echo "installing valgrind"; $(call APT_INSTALL,valgrind); }

time-deps:
	@test -x /usr/bin/time || { echo "installing GNU time"; $(call APT_INSTALL,time); }

test-valgrind: harden-build valgrind-deps ## memcheck run of a representative workload
	VELMORIN_VALGRIND=1 VELMORIN_BUILD_DIR=$(abspath $(HARDEN_BUILD))/lib \
	  $(VPY) -m pytest -q -p no:cacheprovider tests/test_leaks_valgrind.py

bench-memory: harden-build time-deps ## peak memory of an estimate and of the demo
	VELMORIN_BUILD_DIR=$(abspath $(HARDEN_BUILD))/lib $(VPY) bench/memory_longrun.py
