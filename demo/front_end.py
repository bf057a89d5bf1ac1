"""The demo's front end: the sample host front end copied and the strategy
installed into the copy, and the strategy form's settings as the host saves
them, read from the page's own form."""
import html.parser
import os
import pathlib
import shutil
import subprocess
import sys


def built_module(build_dir, name):
    found = sorted(build_dir.glob(f"{name}.*.so")) + sorted(build_dir.glob(f"{name}.*.pyd"))
    return found[0] if found else None


def install_front_end(out, sample, build_dir):
    """Copies the sample front end and installs the strategy into the copy, as a packed host
    would: the installer is imported in a new interpreter whose sys._MEIPASS names the copy."""
    front_end = out / "frontend"
    shutil.copytree(sample, front_end)
    if built_module(build_dir, "Add_strategy_Velmorin") is None:
        print(f"  installer module not built in {build_dir}: using the sample front end as it is")
        return front_end, False
    code = f"import sys; sys._MEIPASS = {str(front_end)!r}; import Add_strategy_Velmorin"
    env = dict(os.environ, PYTHONPATH=str(build_dir))
    proc = subprocess.run([sys.executable, "-c", code], cwd=front_end, env=env, capture_output=True, text=True,
                          timeout=60)
    if proc.returncode != 0 or proc.stdout.strip():
        raise SystemExit(f"installer failed:\n{proc.stdout}{proc.stderr}")
    return front_end, True


class FormReader(html.parser.HTMLParser):
    """The named controls of the page's form, in document order: (tag, name, type, options)."""

    def __init__(self):
        super().__init__()
        self.controls = []
        self._select = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag in ("input", "select") and attrs.get("name"):
            control = {"tag": tag, "name": attrs["name"], "type": attrs.get("type", "text"), "options": []}
            self.controls.append(control)
            if tag == "select":
                self._select = control
        elif tag == "option" and self._select is not None:
            self._select["options"].append({"value": attrs.get("value", ""), "disabled": "disabled" in attrs,
                                            "selected": "selected" in attrs})

    def handle_endtag(self, tag):
        if tag == "select":
            self._select = None


def form_settings(index_html, chosen, installed=True):
    """The JSON object the host saves: every submitted control, name to value, as the page's own
    form data would hold it after the user chose `chosen` (name to value); a select left on a
    disabled entry is not submitted. On a page without the strategy (`installed` false) the
    strategy's choices are added after the page's own fields."""
    reader = FormReader()
    reader.feed(pathlib.Path(index_html).read_text())
    names = {c["name"] for c in reader.controls}
    if installed and set(chosen) - names:
        raise SystemExit(f"the host page has no field {', '.join(sorted(set(chosen) - names))}")
    data = {}
    for control in reader.controls:
        name, options = control["name"], control["options"]
        if name in chosen:
            if installed and control["tag"] == "select" and chosen[name] not in [o["value"] for o in options]:
                raise SystemExit(f"the host page offers no {chosen[name]!r} for {name}")
            data[name] = chosen[name]
        elif control["tag"] == "select":
            picked = next((o for o in options if o["selected"]), options[0] if options else None)
            if picked is not None and not picked["disabled"]:
                data[name] = picked["value"]
        else:
            data[name] = ""
    data.update({name: value for name, value in chosen.items() if name not in data})
    return data
