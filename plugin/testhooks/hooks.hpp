// The test hooks of a test build (hooks.cpp).
#pragma once

namespace velmorin {

// Registers the hooks module `_velmorin_native` in sys.modules; throws on
// failure.
void register_test_hooks();

}  // namespace velmorin
