// Watches the module namespace for any change after initialisation.
//
// The simulator's native path is valid only while every name the session
// reaches still holds what initialisation published. A dict watcher on the
// namespace turns "has anything been replaced?" into one flag test: an entry
// a session may reach added, replaced or removed, or the dict cleared, cloned
// or freed, sets the flag, and it stays set for the rest of the process.
// Entries no session reaches (the host modules of the live run, say) may be
// swapped freely.
#pragma once

#include "refs.hpp"

namespace velmorin {

namespace watch_detail {
inline bool g_namespace_changed = true;  // until watching has started
}  // namespace watch_detail

// Starts watching the namespace of `module`; called once, after the
// functions are published. When the runtime has no watcher left to give,
// the namespace simply counts as changed.
void watch_namespace(PyObject* module) noexcept;

// True once anything in the namespace may have changed since initialisation.
inline bool namespace_changed() noexcept { return watch_detail::g_namespace_changed; }

}  // namespace velmorin
