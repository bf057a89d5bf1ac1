// _velmorin_abi: the sizes and offsets of the runtime's objects as the
// headers that built the modules see them, so that a test can hold them
// against the interpreter that loads the modules (type.__basicsize__,
// sys.int_info, the type objects' own fields). Above all for the Windows
// cross-build, whose pyconfig.h is our own. Test builds only, never shipped.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cwchar>

namespace {

struct Figure {
  const char* name;
  Py_ssize_t value;
};

// Each figure a C++ constant; the test knows what each must equal.
const Figure kFigures[] = {
    {"sizeof(PyObject)", sizeof(PyObject)},
    {"sizeof(PyVarObject)", sizeof(PyVarObject)},
    {"sizeof(PyHeapTypeObject)", sizeof(PyHeapTypeObject)},
    {"sizeof(PyFloatObject)", sizeof(PyFloatObject)},
    {"sizeof(PyListObject)", sizeof(PyListObject)},
    {"sizeof(PyDictObject)", sizeof(PyDictObject)},
    {"sizeof(PyUnicodeObject)", sizeof(PyUnicodeObject)},
    {"offsetof(PyTupleObject, ob_item)", offsetof(PyTupleObject, ob_item)},
    {"offsetof(PyBytesObject, ob_sval)", offsetof(PyBytesObject, ob_sval)},
    {"offsetof(PyLongObject, long_value.ob_digit)", offsetof(PyLongObject, long_value.ob_digit)},
    {"offsetof(PyTypeObject, tp_basicsize)", offsetof(PyTypeObject, tp_basicsize)},
    {"offsetof(PyTypeObject, tp_flags)", offsetof(PyTypeObject, tp_flags)},
    {"offsetof(PyTypeObject, tp_dictoffset)", offsetof(PyTypeObject, tp_dictoffset)},
    {"sizeof(digit)", sizeof(digit)},
    {"PyLong_SHIFT", PyLong_SHIFT},
    {"sizeof(long)", sizeof(long)},
    {"sizeof(wchar_t)", sizeof(wchar_t)},
    {"sizeof(Py_hash_t)", sizeof(Py_hash_t)},
    {"sizeof(Py_ssize_t)", sizeof(Py_ssize_t)},
    {"sizeof(void*)", sizeof(void*)},
};

PyObject* figures(PyObject*, PyObject*) noexcept {
  PyObject* result = PyDict_New();
  if (result == nullptr) {
    return nullptr;
  }
  for (const Figure& figure : kFigures) {
    PyObject* value = PyLong_FromSsize_t(figure.value);
    const int status = value == nullptr ? -1 : PyDict_SetItemString(result, figure.name, value);
    Py_XDECREF(value);
    if (status < 0) {
      Py_DECREF(result);
      return nullptr;
    }
  }
  return result;
}

PyMethodDef kMethods[] = {
    {"figures", figures, METH_NOARGS, "The headers' sizes and offsets, by C expression."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "_velmorin_abi", "The headers' view of the runtime's ABI.", 0, kMethods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__velmorin_abi() { return PyModuleDef_Init(&kModule); }
