// The four fragments that the installer puts into the host's front end, and
// the anchor lines after which they go.
#pragma once

#include "installer.hpp"

namespace velmorin::installer::fragments {

// The texts, made once at initialisation (new references, kept for the
// process): code[0] is `code1` and so on.
inline PyObject* code[4] = {};
inline PyObject* anchor[4] = {};

// Builds the texts; throws on failure.
void init();

}  // namespace velmorin::installer::fragments
