"""The installed strategy in a real browser: headless Chromium, driven by
Playwright, on a copy of the sample host front end into which a child
interpreter has imported Add_strategy_Velmorin. The last test takes what the
page saves and plays a live run with it against the scripted host.

Chromium is the one on PATH, or the executable that VELMORIN_CHROMIUM names;
Playwright's own browser builds are never used. Both are the need "browser"
(support/platform.py): under CI on Linux a missing browser is a failure.
"""
import json
import os

import pytest

import Velmorin
import installer_oracle as oracle
from support.live_transcript import colours_played, live_args, run_both, spin_sections
from support.child import run_in_folder as run_child
from support.installer import make_home
from support.platform import chromium_path


pytestmark = pytest.mark.needs("browser")


@pytest.fixture(scope="module")
def browser():
    from playwright.sync_api import sync_playwright
    executable = chromium_path()
    playwright = sync_playwright().start()
    try:
        # Chromium will not start its sandbox as root.
        args = ["--no-sandbox"] if hasattr(os, "geteuid") and os.geteuid() == 0 else []
        chromium = playwright.chromium.launch(executable_path=executable, headless=True, args=args)
        try:
            yield chromium
        finally:
            chromium.close()
    finally:
        playwright.stop()


def installed_front_end(folder):
    """A copy of the sample front end after a silent installation."""
    home = make_home(folder)
    proc = run_child(home, "import Add_strategy_Velmorin")
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "", "")
    assert oracle.CODE2 in (home / "index.html").read_text()
    assert oracle.CODE4 in (home / "scripts.js").read_text()
    return home


@pytest.fixture(scope="module")
def front_end(tmp_path_factory):
    return installed_front_end(tmp_path_factory.mktemp("front-end"))


# Stands in for the bridge of a host that embeds the page: every save is kept.
HOST_BRIDGE = "window.host = { saved: [], saveFormData: function (json) { this.saved.push(json); } };"


class HostPage:
    """One tab on a front end, with script errors collected."""

    def __init__(self, browser, index):
        self.context = browser.new_context()
        self.page = self.context.new_page()
        self.errors = []
        self.page.on("pageerror", lambda error: self.errors.append(str(error)))
        self.page.add_init_script(HOST_BRIDGE)
        self.page.goto(index.as_uri())

    def close(self):
        self.context.close()

    def choose(self, strategy):
        self.page.select_option("#option_menu_strategy", strategy)

    def state(self):
        """What the user sees of both fields and what the form demands."""
        p = self.page
        return {
            "colour shown": p.is_visible("#Velmorin_Color_container"),
            "switch shown": p.is_visible("#switch_color_velmorin_container"),
            "colour required": p.get_attribute("#Velmorin_color", "required"),
            "switch required": p.get_attribute("#switch_color_velmorin", "required"),
            "colour": p.input_value("#Velmorin_color"),
            "switch": p.input_value("#switch_color_velmorin"),
        }

    def save(self):
        """Clicks Save: the JSON text handed to the host, or None when the
        form's checks stopped the submission."""
        before = self.page.evaluate("window.host.saved.length")
        self.page.click("#save_settings")
        handed = self.page.evaluate("window.host.saved")[before:]
        assert len(handed) <= 1
        if handed:
            assert self.page.inner_text("#saved_settings") == handed[0]
        return handed[0] if handed else None


@pytest.fixture
def host_page(browser, front_end):
    tab = HostPage(browser, front_end / "index.html")
    yield tab
    assert tab.errors == []
    tab.close()


HIDDEN_AND_FREE = {"colour shown": False, "switch shown": False, "colour required": None, "switch required": None,
                   "colour": "", "switch": ""}
SHOWN_AND_REQUIRED = {**HIDDEN_AND_FREE, "colour shown": True, "switch shown": True,
                      "colour required": "required", "switch required": "required"}


def test_page_starts_with_both_fields_hidden_and_the_colour_on_its_disabled_entry(host_page):
    p = host_page.page
    assert host_page.state() == HIDDEN_AND_FREE
    strategies = p.eval_on_selector_all("#option_menu_strategy option", "os => os.map(o => o.value)")
    assert strategies[strategies.index("Calderis") + 1] == "Velmorin"
    colours = p.eval_on_selector_all(
        "#Velmorin_color option", "os => os.map(o => [o.value, o.textContent, o.disabled, o.selected])")
    assert colours == [["", "Select a color:", True, True], ["Red", "Red", False, False],
                       ["Black", "Black", False, False]]
    # The host's other strategy rows are hidden too: the page's classes work.
    for row in ("#brevan_container", "#quilmet_container", "#zentaro_center_container"):
        assert not p.is_visible(row)


def test_choosing_velmorin_shows_both_fields_and_the_form_demands_them(host_page):
    p = host_page.page
    host_page.choose("Velmorin")
    assert host_page.state() == SHOWN_AND_REQUIRED
    assert host_page.save() is None
    assert p.eval_on_selector("#Velmorin_color", "e => e.validity.valueMissing")
    p.select_option("#Velmorin_color", "Red")
    assert host_page.save() is None
    assert p.eval_on_selector("#switch_color_velmorin", "e => e.validity.valueMissing")
    # The keyboard skips the disabled entry: it cannot be chosen again.
    p.focus("#Velmorin_color")
    for key in ("ArrowUp", "Home", "PageUp"):
        p.keyboard.press(key)
        assert p.input_value("#Velmorin_color") == "Red"
    p.keyboard.press("ArrowDown")
    assert p.input_value("#Velmorin_color") == "Black"
    # 0 is the smallest number the input accepts.
    p.fill("#switch_color_velmorin", "-1")
    assert p.eval_on_selector("#switch_color_velmorin", "e => e.validity.rangeUnderflow")
    assert host_page.save() is None
    p.fill("#switch_color_velmorin", "0")
    saved = host_page.save()
    assert saved is not None
    assert (json.loads(saved)["Velmorin_color"], json.loads(saved)["switch_color_velmorin"]) == ("Black", "0")


@pytest.mark.parametrize("other", ["Brevan", "Calderis", "Zentaro"])
def test_choosing_another_strategy_hides_frees_and_empties_both_fields(host_page, other):
    host_page.choose("Velmorin")
    host_page.page.select_option("#Velmorin_color", "Black")
    host_page.page.fill("#switch_color_velmorin", "3")
    host_page.choose(other)
    assert host_page.state() == HIDDEN_AND_FREE
    if other == "Calderis":  # no fields of its own, so the form saves at once
        saved = json.loads(host_page.save())
        assert saved["switch_color_velmorin"] == "" and "Velmorin_color" not in saved
    host_page.choose("Velmorin")
    assert host_page.state() == SHOWN_AND_REQUIRED


def test_a_page_opened_with_velmorin_selected_shows_the_fields_only_after_a_change(browser, tmp_path):
    home = installed_front_end(tmp_path / "preselected")
    html = (home / "index.html").read_text()
    for old, new in (('<option value="" disabled selected>Select a strategy:</option>',
                      '<option value="" disabled>Select a strategy:</option>'),
                     ('<option value="Velmorin">Velmorin</option>', '<option value="Velmorin" selected>Velmorin</option>')):
        assert html.count(old) == 1
        html = html.replace(old, new)
    (home / "index.html").write_text(html)
    tab = HostPage(browser, home / "index.html")
    try:
        assert tab.page.input_value("#option_menu_strategy") == "Velmorin"
        assert tab.state() == HIDDEN_AND_FREE
        tab.page.wait_for_timeout(100)
        assert tab.state() == HIDDEN_AND_FREE
        tab.choose("Velmorin")  # the same value again: a change event, nothing else
        assert tab.state() == SHOWN_AND_REQUIRED
        assert tab.errors == []
    finally:
        tab.close()


# A number of the other colour that no other bet of the strategy covers, and
# the number that every bet of a colour wins (colour, 13-24, its column).
OFF = {"Black": 1, "Red": 2}
ALL_WIN = {"Black": 17, "Red": 18}


@pytest.mark.parametrize("colour,mode,threshold", [("Black", "Conservative", "2"), ("Red", "Agressive", "0")])
def test_saved_settings_drive_a_live_run(host_page, monkeypatch, tmp_path, colour, mode, threshold):
    p = host_page.page
    host_page.choose("Velmorin")
    p.select_option("#Velmorin_color", colour)
    p.fill("#switch_color_velmorin", threshold)
    p.select_option("#option_menu_mode", mode)
    saved = host_page.save()
    assert saved is not None
    data = json.loads(saved)
    assert data["option_menu_strategy"] == "Velmorin"
    assert Velmorin.process_data(data) == (colour, mode, threshold)

    # The host writes the saved form to APPDATA/Morvessa/form_data.txt and
    # starts the run with number 0 (run_both plays the plug-in and the
    # transcription, each with its own APPDATA, and compares their logs).
    other = "Red" if colour == "Black" else "Black"
    results = [OFF[colour], OFF[other], OFF[other]] + [ALL_WIN[colour]] * 40
    run = run_both(monkeypatch, tmp_path, live_args(number=0, initial_balance=1000, goal=10, max_loss=900),
                   settings=saved, spies=["switch_color"], results=results)
    assert run.error is None and run.value is None
    assert run.settings_file.read_text() == ""
    [row] = run.host.calls("Tavrinox.save_data")
    assert row[0][7] == "Won"
    played = colours_played(run.host)
    swaps = run.host.calls("model.switch_color")
    assert {threshold_seen for _, _, threshold_seen in swaps} == {int(threshold)}
    if threshold == "2":
        # Off the colour once (losses 1 -> 2): swapped at once. Off the new
        # colour: 1, then 2, swapped back.
        assert played[:4] == [colour, other, other, colour]
        assert swaps[:3] == [(colour, 2, 2), (other, 1, 2), (other, 2, 2)]
    else:
        assert set(played) == {colour}
    column = {"Black": 2, "Red": 3}[colour]
    first_spin = spin_sections(run.host)[0]
    columns = {line for line in first_spin if line.startswith("Tavrinox.click_on_column(")}
    assert columns == {f"Tavrinox.click_on_column('Casino A', 'Table 7', {column})"}
