// _velmorin_native: a test-only module that exposes the native arithmetic of
// the Velmorin module to the test suite. It is never shipped.
//
// round2(data) takes a bytes-like object of native doubles and returns bytes
// holding round2 of each, so that millions of values are compared with the
// runtime's round(x, 2) in one call.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstring>

#include "round2.hpp"

namespace {

PyObject* round2_all(PyObject*, PyObject* data) {
  Py_buffer in;
  if (PyObject_GetBuffer(data, &in, PyBUF_SIMPLE) < 0) return nullptr;
  if (in.len % static_cast<Py_ssize_t>(sizeof(double)) != 0) {
    PyBuffer_Release(&in);
    PyErr_SetString(PyExc_ValueError, "length is not a whole number of doubles");
    return nullptr;
  }
  PyObject* out = PyBytes_FromStringAndSize(nullptr, in.len);
  if (out) {
    const auto* src = static_cast<const char*>(in.buf);
    char* dst = PyBytes_AS_STRING(out);
    for (Py_ssize_t at = 0; at < in.len; at += sizeof(double)) {
      double x;
      std::memcpy(&x, src + at, sizeof x);
      const double r = velmorin::round2(x);
      std::memcpy(dst + at, &r, sizeof r);
    }
  }
  PyBuffer_Release(&in);
  return out;
}

PyMethodDef g_methods[] = {
    {"round2", round2_all, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot g_slots[] = {{0, nullptr}};

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT, "_velmorin_native", nullptr, 0, g_methods, g_slots, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__velmorin_native(void) { return PyModuleDef_Init(&g_definition); }
