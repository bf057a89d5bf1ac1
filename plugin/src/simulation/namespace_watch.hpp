// Watches the module namespace after initialisation: one dict watcher and
// one state, answering every "has it changed?" of the module.
//
// * The lookup cache (frame/lookup.cpp) keeps what a lookup by name found
//   until the namespace next changes: any event of the dict moves its
//   generation (frame/frame.hpp) on, and the kept entries are stale.
// * The simulator's native path is valid only while every name a session
//   reaches holds what initialisation published: an entry a session may
//   reach added, replaced or removed, or the dict cleared, marks the
//   namespace changed. Entries no session reaches (the host modules of the
//   live run, say) may be swapped freely. A change can be undone: at the
//   start of a session a changed namespace is compared, entry by entry, with
//   the published objects, and counts as unchanged again when every one is
//   back.
// * The published wheel module's `spin_wheel` entry, as last read, is
//   remembered until an event of that module's namespace may touch it.
//
// A key that is not an exact str can shadow a name with no event at all (it
// may come to equal the name later), and would make a comparison run code:
// once a dict may hold one (found when the watch starts, or added since),
// nothing is kept of it and the native path ends for good, as it does when
// the dict is cloned into or freed.
#pragma once

#include "simulation/reached.hpp"

#include <array>
#include <cstdint>

namespace velmorin {

struct NamespaceWatch {
  enum class State : unsigned char { as_published, changed, lost };

  int watcher = -1;
  PyObject* dict = nullptr;  // strong: the namespace watched
  State state = State::lost;  // until watching has started
  std::array<PyObject*, kReachedCount> published{};  // strong: identity is compared with them
  // The wheel module `Percentages` held when watching began (published too),
  // its namespace when that is watched, and its `spin_wheel` entry as last
  // read (borrowed: the entry holds it), null when it has to be read again.
  PyObject* wheel_module = nullptr;
  PyObject* wheel_dict = nullptr;  // strong
  bool wheel_keys_all_str = false;
  PyObject* spin_wheel = nullptr;
};

inline NamespaceWatch g_watch;

// Starts watching the namespace of `module` and records what it holds now
// for every name a session reaches; called once, after the functions are
// published (the test hooks' `arm` calls it again to start afresh). When the
// runtime has no watcher left to give, the namespace counts as lost and no
// lookup is kept.
void watch_namespace(PyObject* module) noexcept;

// True once anything a session reaches may have changed: the hot loop's test.
inline bool namespace_changed() noexcept { return g_watch.state != NamespaceWatch::State::as_published; }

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
inline PyObject* published_wheel_module(PyObject* module) noexcept {
  if (namespace_changed() || PyModule_GetDict(module) != g_watch.dict) return nullptr;
  return g_watch.wheel_module;
}

// The published wheel module's `spin_wheel` as its namespace held it when
// last read, while nothing has touched that entry since. Only for a plain
// module, whose attribute is its namespace entry.
inline PyObject* remembered_spin_wheel() noexcept { return g_watch.spin_wheel; }

// Notes `spin_wheel`, just read from the namespace of `host` while nothing a
// session reaches has changed, when `host` is the published wheel module and
// its namespace is watched and holds only str keys.
void remember_spin_wheel(PyObject* host, PyObject* spin_wheel) noexcept;

}  // namespace velmorin
