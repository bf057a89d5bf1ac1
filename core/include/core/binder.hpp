// The keyword binder of METH_FASTCALL | METH_KEYWORDS functions. The runtime
// has no public parser for this calling convention.
//
// A signature is constant data: the parameter names as C strings, matched by
// value against the call's keyword names, and their defaults as text, from
// which the doc that inspect reads is written at compile time. It holds no
// Python object, so one signature serves every interpreter a module is
// loaded into.
#pragma once

#include "core/refs.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmorin::core {

// How a function takes its parameters, and so how a mismatch is worded.
enum class Takes : unsigned char {
  // Each parameter required, by position or by name; the messages are the
  // ones the runtime gives for a Python function of the same signature.
  positional_or_keyword,
  // By name only, each required or optional; the messages are the ones the
  // runtime's argument parser gives for a builtin taking them so.
  keyword_only,
};

// One parameter: its name and, for an optional one, its default as the
// function's signature shows it ("'live'", "None").
struct Param {
  constexpr Param(const char* name, const char* default_text = nullptr) noexcept
      : name(name), default_text(default_text) {}
  const char* name;
  const char* default_text;
};

// The parameter list of one function.
struct Signature {
  static constexpr std::size_t kMaxParams = 32;  // one bit each in `required`
  const char* function;  // for the messages: "switch_color"
  const Param* params;   // in order
  std::size_t count;
  Takes takes;
  std::uint32_t required;  // bit i: params[i] has no default and must be given
};

template <std::size_t N>
consteval Signature signature_of(const char* function, const Param (&params)[N], Takes takes) {
  static_assert(N <= Signature::kMaxParams);
  Signature sig{function, params, N, takes, 0};
  for (std::size_t i = 0; i < N; ++i) {
    for (const char* c = params[i].name; *c; ++c) {
      if (static_cast<unsigned char>(*c) >= 0x80) throw "parameter names are ASCII";  // is_name relies on it
    }
    if (!params[i].default_text) sig.required |= std::uint32_t{1} << i;
  }
  return sig;
}

template <std::size_t N>
consteval Signature positional_or_keyword(const char* function, const Param (&params)[N]) {
  for (const Param& p : params) {
    if (p.default_text) throw "a positional-or-keyword parameter is required";
  }
  return signature_of(function, params, Takes::positional_or_keyword);
}

template <std::size_t N>
consteval Signature keyword_only(const char* function, const Param (&params)[N]) {
  return signature_of(function, params, Takes::keyword_only);
}

// The index of the parameter `name` of `sig`; a name it lacks does not compile.
consteval std::size_t param_index(const Signature& sig, std::string_view name) {
  for (std::size_t i = 0; i < sig.count; ++i) {
    if (name == sig.params[i].name) return i;
  }
  throw "no such parameter";
}

namespace binder_detail {

// What signature_doc writes, character by character, to `put`.
template <class Put>
constexpr void write_signature_doc(const Signature& sig, const char* text, Put&& put) {
  auto puts = [&](const char* s) {
    for (; *s; ++s) put(*s);
  };
  puts(sig.function);
  puts(sig.takes == Takes::keyword_only ? "(*, " : "(");
  for (std::size_t i = 0; i < sig.count; ++i) {
    if (i) puts(", ");
    puts(sig.params[i].name);
    if (sig.params[i].default_text) {
      put('=');
      puts(sig.params[i].default_text);
    }
  }
  puts(")\n--\n\n");
  puts(text);
}

template <const Signature& Sig, const char* Text>
consteval auto make_signature_doc() {
  constexpr std::size_t size = [] {
    std::size_t n = 1;  // the closing NUL
    write_signature_doc(Sig, Text, [&](char) { ++n; });
    return n;
  }();
  std::array<char, size> out{};
  std::size_t at = 0;
  write_signature_doc(Sig, Text, [&](char c) { out[at++] = c; });
  return out;
}

}  // namespace binder_detail

// The doc of a method table entry for a function bound to `Sig`: its
// signature as inspect reads it ("solve(*, rules='live', base_unit)\n--\n\n",
// the defaults as written in the parameters), then `Text`, its __doc__.
template <const Signature& Sig, const char* Text>
inline constexpr auto signature_doc = binder_detail::make_signature_doc<Sig, Text>();

namespace binder_detail {

// Whether the str `key` is `name`, compared by value, as the runtime compares
// keyword names that are not the interned parameter names themselves.
// Parameter names are ASCII, so a key that is not is none of them.
inline bool is_name(PyObject* key, const char* name) noexcept {
  if (!PyUnicode_IS_ASCII(key)) return false;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(key);
  const char* text = static_cast<const char*>(PyUnicode_DATA(key));
  for (Py_ssize_t i = 0; i < length; ++i) {
    if (name[i] == '\0' || name[i] != text[i]) return false;
  }
  return name[length] == '\0';
}

// Index of the parameter called `key` (a str), or -1.
inline Py_ssize_t find_param(const Signature& sig, PyObject* key) {
  for (std::size_t i = 0; i < sig.count; ++i) {
    if (is_name(key, sig.params[i].name)) return static_cast<Py_ssize_t>(i);
  }
  return -1;
}

inline bool is_required(const Signature& sig, std::size_t i) { return (sig.required >> i) & 1U; }

[[noreturn]] inline void report_too_many(const Signature& sig, Py_ssize_t nargs) {
  if (sig.takes == Takes::keyword_only) raise_format(PyExc_TypeError, "%s() takes no positional arguments", sig.function);
  const Py_ssize_t nparams = static_cast<Py_ssize_t>(sig.count);
  raise_format(PyExc_TypeError, "%s() takes %zd positional argument%s but %zd %s given", sig.function, nparams,
               nparams == 1 ? "" : "s", nargs, nargs == 1 ? "was" : "were");
}

[[noreturn]] inline void report_unexpected(const Signature& sig, PyObject* key) {
  if (sig.takes == Takes::keyword_only) {
    raise_format(PyExc_TypeError, "'%U' is an invalid keyword argument for %s()", key, sig.function);
  }
  raise_format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.function, key);
}

// The parser names the first missing parameter; a Python function names
// every one: 'a', 'b', and 'c'.
[[noreturn]] inline void report_missing(const Signature& sig, PyObject* const* out) {
  std::size_t missing = 0, first = 0;
  for (std::size_t i = sig.count; i-- > 0;) {
    if (!out[i] && is_required(sig, i)) ++missing, first = i;
  }
  if (sig.takes == Takes::keyword_only) {
    raise_format(PyExc_TypeError, "%s() missing required argument '%s'", sig.function, sig.params[first].name);
  }
  Ref names = require(PyUnicode_FromString(""));
  std::size_t listed = 0;
  for (std::size_t i = 0; i < sig.count; ++i) {
    if (out[i]) continue;
    ++listed;
    const char* sep = listed == 1 ? "" : (listed == missing ? (missing > 2 ? ", and " : " and ") : ", ");
    names = require(PyUnicode_FromFormat("%U%s'%s'", names.get(), sep, sig.params[i].name));
  }
  raise_format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %U", sig.function, missing,
               missing == 1 ? "" : "s", names.get());
}

// Fills out[0 .. sig.count) with borrowed pointers from the call; a
// parameter left out (optional) stays null. The checks come in the order of
// the runtime's own: the parser looks at the positions first, a Python
// function at its keywords first.
inline void bind_into(const Signature& sig, PyObject** out, PyObject* const* args, Py_ssize_t nargsf,
                      PyObject* kwnames) {
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  const Py_ssize_t count = static_cast<Py_ssize_t>(sig.count);
  const Py_ssize_t positional = sig.takes == Takes::keyword_only ? 0 : count;
  if (sig.takes == Takes::keyword_only && nargs > 0) report_too_many(sig, nargs);
  for (Py_ssize_t i = 0; i < nargs && i < count; ++i) out[i] = args[i];
  if (nargs == count && nkw == 0) return;  // every parameter by position
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    if (!PyUnicode_Check(key)) raise_format(PyExc_TypeError, "%s() keywords must be strings", sig.function);
    const Py_ssize_t index = find_param(sig, key);
    if (index < 0) report_unexpected(sig, key);
    if (out[index]) raise_format(PyExc_TypeError, "%s() got multiple values for argument '%U'", sig.function, key);
    out[index] = args[nargs + k];
  }
  if (nargs > positional) report_too_many(sig, nargs);
  for (std::size_t i = 0; i < sig.count; ++i) {
    if (!out[i] && is_required(sig, i)) report_missing(sig, out);
  }
}

}  // namespace binder_detail

// Binds a call to the `N` parameters of `sig`. Throws TypeError (naming the
// function) on any mismatch. The pointers are borrowed from the call.
template <std::size_t N>
std::array<PyObject*, N> bind_args(const Signature& sig, PyObject* const* args, Py_ssize_t nargsf,
                                   PyObject* kwnames) {
  std::array<PyObject*, N> out{};
  binder_detail::bind_into(sig, out.data(), args, nargsf, kwnames);
  return out;
}

}  // namespace velmorin::core
