// Watches the module namespace for changes after initialisation.
//
// The simulator's native path is valid only while every name a session
// reaches holds what initialisation published. A dict watcher on the
// namespace turns "has anything been replaced?" into one flag test per spin:
// an entry a session may reach added, replaced or removed, or the dict
// cleared, marks the namespace changed. Entries no session reaches (the host
// modules of the live run, say) may be swapped freely.
//
// A change can be undone: at the start of a session a changed namespace is
// compared, entry by entry, with the published objects, and counts as
// unchanged again when every one is back. Events after which that comparison
// could run code or miss a shadowing key (a key that is not an exact str,
// the dict cloned into or freed) end the native path for good.
#pragma once

#include "core/refs.hpp"

namespace velmorin {

namespace watch_detail {
enum class Namespace : unsigned char { as_published, changed, lost };
inline Namespace g_state = Namespace::lost;  // until watching has started
}  // namespace watch_detail

// Starts watching the namespace of `module` and records what it holds now
// for every name a session reaches; called once, after the functions are
// published (the test hooks' `arm` calls it again to start afresh). When the
// runtime has no watcher left to give, the namespace counts as lost.
void watch_namespace(PyObject* module) noexcept;

// True once anything a session reaches may have changed: the hot loop's test.
inline bool namespace_changed() noexcept { return watch_detail::g_state != watch_detail::Namespace::as_published; }

// At the start of a session: whether every name a session reaches holds the
// published object, a change since undone counting as none.
bool namespace_as_published() noexcept;

// Whether every betting function a session reaches holds what initialisation
// published in the namespace of `module`, whatever the wheel module is: the
// condition under which the model's own returns are the ones a spin can pay.
bool betting_functions_as_published(PyObject* module) noexcept;

// What `Percentages` holds in the namespace of `module` while nothing a
// session reaches has changed (the object recorded, kept alive here), or null
// when that cannot be told without looking it up.
namespace watch_detail {
inline PyObject* g_namespace = nullptr;     // the namespace watched
inline PyObject* g_wheel_module = nullptr;  // what its `Percentages` held when watching began
}  // namespace watch_detail
inline PyObject* published_wheel_module(PyObject* module) noexcept {
  if (namespace_changed() || !watch_detail::g_namespace || PyModule_GetDict(module) != watch_detail::g_namespace) {
    return nullptr;
  }
  return watch_detail::g_wheel_module;
}

// The published wheel module's `spin_wheel` as its namespace held it when
// last read, while nothing has touched that entry since (the same watcher
// sees the wheel module's dict); null when it has to be read again. Only for
// a plain module, whose attribute is its namespace entry.
namespace watch_detail {
inline PyObject* g_spin_wheel = nullptr;  // borrowed: the entry holds it
}  // namespace watch_detail
inline PyObject* remembered_spin_wheel() noexcept { return watch_detail::g_spin_wheel; }

// Notes `spin_wheel`, just read from the namespace of `host` while nothing a
// session reaches has changed, when `host` is the published wheel module and
// its namespace is watched and holds only str keys.
void remember_spin_wheel(PyObject* host, PyObject* spin_wheel) noexcept;

}  // namespace velmorin
