# The release package and the check of the release workflow.
#
#   make dist           release build (build-dist) of both modules, checked
#                       (entry point alone exported, runtime libraries only)
#                       and stripped, into dist/ with INSTALL.md, SHA256SUMS
#                       and velmorin-VERSION-TAG.zip; the same script builds
#                       the Windows package in .github/workflows/release.yml
#   make lint-workflow  the workflows checked against GitHub's workflow schema
#                       (check-jsonschema) and for unsafe patterns (zizmor,
#                       with .github/zizmor.yml); any finding fails it
.PHONY: dist lint-workflow

DIST_BUILD ?= build-dist
DIST_DIR ?= dist
REPORT_SENDER ?=
CLEAN_DIRS += $(DIST_BUILD) $(DIST_DIR)
WORKFLOW_LINTERS := check-jsonschema zizmor
WORKFLOWS = $(wildcard .github/workflows/*.yml)

dist: venv-demo ## release package into dist/ (REPORT_SENDER=address bakes in the report sender)
	CMAKE=$(abspath $(VENV)/bin/cmake) REPORT_SENDER='$(REPORT_SENDER)' \
	  $(VPY) packaging/make_dist.py $(DIST_BUILD) $(DIST_DIR)

# Both from wheels at the pinned versions; zizmor offline (no look-ups of
# the actions' newest releases). Either failing to install or to run fails.
lint-workflow: venv ## check-jsonschema and zizmor on .github/workflows/*.yml
	@$(PIP_INSTALL) $(WORKFLOW_LINTERS)
	@test -n "$(WORKFLOWS)" || { echo "lint-workflow: no workflow in .github/workflows" >&2; exit 1; }
	$(VENV)/bin/check-jsonschema --builtin-schema vendor.github-workflows $(WORKFLOWS)
	$(VENV)/bin/zizmor --offline --quiet --config .github/zizmor.yml --format plain $(WORKFLOWS)

# GNU windres compiles the Windows version resource in the tests, as rc.exe
# does in the Windows build.
.PHONY: windres-deps
windres-deps: ## GNU windres (Debian's binutils-mingw-w64-x86-64) for the version resource test
	@command -v x86_64-w64-mingw32-windres >/dev/null 2>&1 || command -v windres >/dev/null 2>&1 \
	  || { echo "installing Debian's binutils-mingw-w64-x86-64 (windres)"; $(call APT_INSTALL,binutils-mingw-w64-x86-64); }
