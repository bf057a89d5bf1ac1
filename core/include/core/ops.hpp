// Calls, attributes, iteration and lists in owned handles, throwing on error.
// Every one of these may run arbitrary Python code.
#pragma once

#include "core/refs.hpp"

#include <array>
#include <initializer_list>
#include <type_traits>

namespace velmorin::core {

inline Ref getattr(PyObject* o, PyObject* name) { return require(PyObject_GetAttr(o, name)); }

// callable(*args), positional only.
template <class... Args>
Ref call(PyObject* callable, Args... args) {
  std::array<PyObject*, sizeof...(Args) + 1> stack{nullptr, args...};
  return require(PyObject_Vectorcall(callable, stack.data() + 1,
                                     sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// callable(*args, **{kwname: kwvalue}): one keyword argument after the
// positional ones.
template <class... Args>
Ref call_with_keyword(PyObject* callable, PyObject* kwname, PyObject* kwvalue, Args... args) {
  std::array<PyObject*, sizeof...(Args) + 2> stack{nullptr, args..., kwvalue};
  Ref kwnames = require(PyTuple_Pack(1, kwname));
  return require(PyObject_Vectorcall(callable, stack.data() + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                     kwnames.get()));
}

// obj.name(*args), positional only.
template <class... Args>
Ref call_method(PyObject* obj, PyObject* name, Args... args) {
  std::array<PyObject*, sizeof...(Args) + 1> stack{obj, args...};
  return require(PyObject_VectorcallMethod(name, stack.data(), (sizeof...(Args) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                           nullptr));
}

template <class... Args>
Ref tuple(Args... items) {
  return require(PyTuple_Pack(sizeof...(Args), items...));
}

inline Ref new_list() { return require(PyList_New(0)); }

// [items...]: a list display, each item (borrowed) given a reference of its own.
inline Ref list_of(std::initializer_list<PyObject*> items) {
  Ref list = require(PyList_New(static_cast<Py_ssize_t>(items.size())));
  Py_ssize_t i = 0;
  for (PyObject* item : items) PyList_SET_ITEM(list.get(), i++, Py_NewRef(item));
  return list;
}

inline void append(PyObject* list, PyObject* item) { require_status(PyList_Append(list, item)); }

// `for item in iterable: each(item)`, each item owned for its turn. `each`
// returns nothing, or a bool that is true to stop (as a `break`).
template <class Each>
void for_each_item(PyObject* iterable, Each&& each) {
  Ref it = require(PyObject_GetIter(iterable));
  while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
    if constexpr (std::is_same_v<decltype(each(item.get())), bool>) {
      if (each(item.get())) return;
    } else {
      each(item.get());
    }
  }
  require_no_error();
}

}  // namespace velmorin::core
