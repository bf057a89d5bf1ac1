// Each fragment is a line feed followed by its lines, every line ended by a
// line feed. The lines are given as (indent, text, trailing spaces) so that
// no significant whitespace hides at the end of a source line.
#include "fragments.hpp"

#include <initializer_list>
#include <string>

namespace velmorin::installer::fragments {
namespace {

struct Line {
  int indent;
  const char* text;
  int trailing;
};

std::string fragment(std::initializer_list<Line> lines) {
  std::string out = "\n";
  for (const Line& line : lines) {
    out.append(static_cast<std::size_t>(line.indent), ' ');
    out += line.text;
    out.append(static_cast<std::size_t>(line.trailing), ' ');
    out += '\n';
  }
  return out;
}

// The strategy's entry in the host's strategy drop-down.
std::string code1() { return fragment({{44, R"(<option value="Velmorin">Velmorin</option>)", 0}}); }

// The colour select and the switch input, each in a container that starts
// hidden. The outer switch container is closed by the host's own closing
// line, which the two-line insertion writes again after the fragment.
std::string code2() {
  return fragment({
      {36, R"(<div id="Velmorin_Color_container" class="hidden">)", 0},
      {40, R"(<select id="Velmorin_color" name="Velmorin_color">)", 0},
      {44, R"(<option value="" disabled selected>Select a color:</option>)", 0},
      {44, R"(<option value="Red">Red</option>)", 0},
      {44, R"(<option value="Black">Black</option>)", 0},
      {40, R"(</select>)", 0},
      {36, R"(</div>)", 2},
      {0, "", 0},
      {36, R"(<div id="switch_color_velmorin_container" class="hidden">)", 0},
      {40, R"(<div class="input-row">)", 0},
      {44, R"(<div id="switch_color_velmorin_container" class="input-row">)", 0},
      {48,
       R"(<input type="number" id="switch_color_velmorin" name="switch_color_velmorin" placeholder="Swap colors after N consecutive losses" min="0">)",
       0},
      {44, R"(</div>)", 0},
      {40, R"(</div>)", 0},
  });
}

// The call of the show/hide function.
std::string code3() { return fragment({{0, "toggleVelmorinOptions();", 0}}); }

// The show/hide function. It ends inside its else branch: the three closing
// lines that follow the host's anchor, written again after the fragment by
// the three-line insertion, close it.
std::string code4() {
  return fragment({
      {0, "function toggleVelmorinOptions() {", 0},
      {4, "var strategyDropdown = document.getElementById('option_menu_strategy');", 0},
      {4, "var VelmorinColorOptions = document.getElementById('Velmorin_Color_container');", 1},
      {4, "var VelmorinColorMenu = document.getElementById('Velmorin_color');", 1},
      {4, "var SwitchVelmorinOptions = document.getElementById('switch_color_velmorin_container');", 0},
      {4, "var SwitchVelmorin = document.getElementById('switch_color_velmorin');", 0},
      {0, "", 0},
      {4, "// Event listener for strategy selection", 0},
      {4, "strategyDropdown.addEventListener('change', function () {", 0},
      {8, "if (this.value === 'Velmorin') {", 0},
      {12, "VelmorinColorOptions.classList.remove('hidden');", 1},
      {12, "VelmorinColorMenu.setAttribute('required', 'required');", 0},
      {12, "SwitchVelmorinOptions.classList.remove('hidden');", 1},
      {12, "SwitchVelmorin.setAttribute('required', 'required');", 0},
      {8, "} else {", 0},
      {12, "VelmorinColorOptions.classList.add('hidden');", 1},
      {12, "VelmorinColorMenu.removeAttribute('required');", 1},
      {12, R"(VelmorinColorMenu.value = "";)", 1},
      {12, "SwitchVelmorinOptions.classList.add('hidden');", 1},
      {12, "SwitchVelmorin.removeAttribute('required');", 1},
      {12, R"(SwitchVelmorin.value = "";)", 1},
  });
}

std::string padded(int leading, const char* text, int trailing) {
  return std::string(static_cast<std::size_t>(leading), ' ') + text +
         std::string(static_cast<std::size_t>(trailing), ' ');
}

PyObject* make_text(const std::string& text) {
  return require(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()))).release();
}

}  // namespace

void init() {
  if (code[0]) return;
  const std::string codes[4] = {code1(), code2(), code3(), code4()};
  const std::string anchors[4] = {
      padded(0, R"(<option value="Calderis">Calderis</option>)", 1),
      padded(40,
             R"(<input type="number" id="zentaro_center_input" name="zentaro_center" placeholder="Your lucky number" min="1" max="36">)",
             0),
      padded(0, "toggleBrevanOptions();", 0),
      padded(0, R"(quilmetInput.value = "";)", 0),
  };
  PyObject* made[8] = {};
  try {
    for (int i = 0; i < 4; ++i) {
      made[i] = make_text(codes[i]);
      made[4 + i] = make_text(anchors[i]);
    }
  } catch (...) {
    for (PyObject* p : made) Py_XDECREF(p);
    throw;
  }
  for (int i = 0; i < 4; ++i) {
    code[i] = made[i];
    anchor[i] = made[4 + i];
  }
}

}  // namespace velmorin::installer::fragments
