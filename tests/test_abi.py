"""The headers that built the modules against the runtime that loads them:
sizes and offsets of the objects the modules touch, as the ABI probe of the
build (abi/abi_probe.cpp) saw them at compile time, against what the running
interpreter reports. On Windows the modules are built with a pyconfig.h of
our own (windows/pyconfig.h), which this holds to the official DLL."""
import ctypes
import sys

import pytest

pytestmark = pytest.mark.needs("abi_probe")


@pytest.fixture(scope="module")
def figures():
    import _velmorin_abi
    return _velmorin_abi.figures()


def test_object_sizes_are_the_runtimes(figures):
    runtime = {
        "sizeof(PyObject)": object.__basicsize__,
        "sizeof(PyVarObject)": ctypes.sizeof(ctypes.c_ssize_t) * 3,
        "sizeof(PyHeapTypeObject)": type.__basicsize__,
        "sizeof(PyFloatObject)": float.__basicsize__,
        "sizeof(PyListObject)": list.__basicsize__,
        "sizeof(PyDictObject)": dict.__basicsize__,
        "sizeof(PyUnicodeObject)": str.__basicsize__,
        "offsetof(PyTupleObject, ob_item)": tuple.__basicsize__,
        "offsetof(PyBytesObject, ob_sval)": bytes.__basicsize__ - 1,  # room for the closing NUL
        "offsetof(PyLongObject, long_value.ob_digit)": int.__basicsize__,
        "sizeof(digit)": sys.int_info.sizeof_digit,
        "PyLong_SHIFT": sys.int_info.bits_per_digit,
        "sizeof(long)": ctypes.sizeof(ctypes.c_long),
        "sizeof(wchar_t)": ctypes.sizeof(ctypes.c_wchar),
        "sizeof(Py_hash_t)": sys.hash_info.width // 8,
        "sizeof(Py_ssize_t)": (sys.maxsize.bit_length() + 1) // 8,
        "sizeof(void*)": ctypes.sizeof(ctypes.c_void_p),
    }
    assert {name: figures[name] for name in runtime} == runtime
    assert tuple.__itemsize__ == figures["sizeof(void*)"] and int.__itemsize__ == figures["sizeof(digit)"]


@pytest.mark.parametrize("kind", [float, dict, type, object])
def test_type_object_fields_sit_where_the_headers_put_them(figures, kind):
    """Read from the type object's own memory at the headers' offsets."""
    base = id(kind)
    basicsize = ctypes.c_ssize_t.from_address(base + figures["offsetof(PyTypeObject, tp_basicsize)"]).value
    flags = ctypes.c_ulong.from_address(base + figures["offsetof(PyTypeObject, tp_flags)"]).value
    dictoffset = ctypes.c_ssize_t.from_address(base + figures["offsetof(PyTypeObject, tp_dictoffset)"]).value
    assert (basicsize, flags) == (kind.__basicsize__, kind.__flags__)
    assert dictoffset == kind.__dictoffset__
