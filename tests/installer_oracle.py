"""Pure-Python transcription of the installer's file operations and fragments.

The operations here rewrite the file in place (open for writing, then write),
which is the plain behaviour the native module must reproduce byte for byte
on every successful edit; the native module only differs in how it protects
the file while rewriting (temporary file and rename), which the tests check
separately. The fragments are written out line by line from the layout
tables so that indents and trailing spaces are visible.
"""


def _insert(file_path, code_to_add, target_line, copied):
    try:
        with open(file_path, "r") as file:
            lines = file.readlines()
        new_lines = []
        found = False
        for i, line in enumerate(lines):
            new_lines.append(line)
            if not found and target_line in line:
                if copied == 0:
                    if line.endswith("\n"):
                        new_lines[-1] = line.rstrip("\n")
                elif copied == 1:
                    if i + 1 < len(lines):
                        new_lines.append(lines[i + 1])
                elif i + 3 < len(lines):
                    new_lines.extend(lines[i + 1:i + 4])
                new_lines.append(code_to_add)
                found = True
        if not found:
            print(f"Target line '{target_line}' not found in file. Code not added.")
            return
        with open(file_path, "w") as file:
            for piece in new_lines:
                file.write(piece)
    except Exception as error:
        print(f"An error occurred: {error}")


def add_code_after_line(file_path, code_to_add, target_line):
    _insert(file_path, code_to_add, target_line, 0)


def add_code_after_two_lines(file_path, code_to_add, target_line):
    _insert(file_path, code_to_add, target_line, 1)


def add_code_after_three_lines(file_path, code_to_add, target_line):
    _insert(file_path, code_to_add, target_line, 3)


def remove_blocks(lines, start_markers, opening, closing):
    """The kept lines of `lines` (a list as readlines gives it)."""
    kept = []
    in_block = False
    balance = 0
    for line in lines:
        if any(marker in line for marker in start_markers):
            in_block = True
            balance = 0
        if in_block:
            balance += line.count(opening)
            balance -= line.count(closing)
            if balance <= 0:
                in_block = False
            continue
        kept.append(line)
    return kept


def _delete_blocks(file_path, start_markers, opening, closing):
    with open(file_path, "r") as file:
        lines = file.readlines()
    kept = remove_blocks(lines, start_markers, opening, closing)
    with open(file_path, "w") as file:
        file.writelines(kept)


def delete_blocks_from_html_file(file_path, start_markers):
    _delete_blocks(file_path, start_markers, "<div", "</div>")


def delete_blocks_from_js_file(file_path, start_markers):
    _delete_blocks(file_path, start_markers, "{", "}")


def _fragment(rows):
    """A line feed, then each (indent, text, trailing spaces) row as a line."""
    return "\n" + "".join(" " * indent + text + " " * trailing + "\n" for indent, text, trailing in rows)


CODE1 = _fragment([(44, '<option value="Velmorin">Velmorin</option>', 0)])

CODE2 = _fragment([
    (36, '<div id="Velmorin_Color_container" class="hidden">', 0),
    (40, '<select id="Velmorin_color" name="Velmorin_color">', 0),
    (44, '<option value="" disabled selected>Select a color:</option>', 0),
    (44, '<option value="Red">Red</option>', 0),
    (44, '<option value="Black">Black</option>', 0),
    (40, '</select>', 0),
    (36, '</div>', 2),
    (0, '', 0),
    (36, '<div id="switch_color_velmorin_container" class="hidden">', 0),
    (40, '<div class="input-row">', 0),
    (44, '<div id="switch_color_velmorin_container" class="input-row">', 0),
    (48, '<input type="number" id="switch_color_velmorin" name="switch_color_velmorin" '
         'placeholder="Swap colors after N consecutive losses" min="0">', 0),
    (44, '</div>', 0),
    (40, '</div>', 0),
])

CODE3 = _fragment([(0, 'toggleVelmorinOptions();', 0)])

CODE4 = _fragment([
    (0, 'function toggleVelmorinOptions() {', 0),
    (4, "var strategyDropdown = document.getElementById('option_menu_strategy');", 0),
    (4, "var VelmorinColorOptions = document.getElementById('Velmorin_Color_container');", 1),
    (4, "var VelmorinColorMenu = document.getElementById('Velmorin_color');", 1),
    (4, "var SwitchVelmorinOptions = document.getElementById('switch_color_velmorin_container');", 0),
    (4, "var SwitchVelmorin = document.getElementById('switch_color_velmorin');", 0),
    (0, '', 0),
    (4, '// Event listener for strategy selection', 0),
    (4, "strategyDropdown.addEventListener('change', function () {", 0),
    (8, "if (this.value === 'Velmorin') {", 0),
    (12, "VelmorinColorOptions.classList.remove('hidden');", 1),
    (12, "VelmorinColorMenu.setAttribute('required', 'required');", 0),
    (12, "SwitchVelmorinOptions.classList.remove('hidden');", 1),
    (12, "SwitchVelmorin.setAttribute('required', 'required');", 0),
    (8, '} else {', 0),
    (12, "VelmorinColorOptions.classList.add('hidden');", 1),
    (12, "VelmorinColorMenu.removeAttribute('required');", 1),
    (12, 'VelmorinColorMenu.value = "";', 1),
    (12, "SwitchVelmorinOptions.classList.add('hidden');", 1),
    (12, "SwitchVelmorin.removeAttribute('required');", 1),
    (12, 'SwitchVelmorin.value = "";', 1),
])

ANCHOR1 = '<option value="Calderis">Calderis</option>' + " "
ANCHOR2 = " " * 40 + ('<input type="number" id="zentaro_center_input" name="zentaro_center" '
                      'placeholder="Your lucky number" min="1" max="36">')
ANCHOR3 = "toggleBrevanOptions();"
ANCHOR4 = 'quilmetInput.value = "";'

# The installation's four edits, in order: (file, operation, fragment, anchor).
EDITS = [
    ("index.html", add_code_after_line, CODE1, ANCHOR1),
    ("index.html", add_code_after_two_lines, CODE2, ANCHOR2),
    ("scripts.js", add_code_after_line, CODE3, ANCHOR3),
    ("scripts.js", add_code_after_three_lines, CODE4, ANCHOR4),
]


def install(folder, skip_present=True):
    """The installation run on `folder`; with `skip_present`, a fragment that
    already stands in its file (as read) is not inserted again."""
    import os
    for name, operation, code, anchor in EDITS:
        path = os.path.join(folder, name)
        if skip_present:
            try:
                with open(path, "r") as file:
                    if code in file.read():
                        continue
            except Exception:
                pass
        operation(path, code, anchor)
