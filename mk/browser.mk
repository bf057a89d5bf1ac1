# Real-browser test set-up: Debian's chromium, driven by Playwright for Python
# from the project's virtual environment. Playwright's own browser download is
# never used; the test starts the chromium found here (or $VELMORIN_CHROMIUM).
.PHONY: browser-deps

browser-deps: venv ## Debian's chromium and Playwright for the browser test
	@if [ -n "$$VELMORIN_CHROMIUM" ]; then \
	  test -x "$$VELMORIN_CHROMIUM" || { echo "VELMORIN_CHROMIUM=$$VELMORIN_CHROMIUM is not an executable file" >&2; exit 1; }; \
	elif ! command -v chromium >/dev/null 2>&1; then \
	  echo "installing Debian's chromium for the browser test"; \
	  $(call APT_INSTALL,chromium) \
	  || { echo "could not install chromium; set VELMORIN_CHROMIUM to a Chromium executable" >&2; exit 1; }; \
	fi
	@$(VPY) -c "import playwright.sync_api" 2>/dev/null || $(PIP_INSTALL) playwright
