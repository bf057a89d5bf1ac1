/* The build configuration of the official CPython 3.12 for 64-bit Windows,
 * as extension modules cross-built with MinGW-w64 must see it. Written from
 * the platform's documented ABI (LLP64: int and long 32 bits, long long and
 * pointers 64, wchar_t 16) and the runtime's published build options; it
 * stands beside a copy of the 3.12 include folder in place of that folder's
 * own pyconfig.h (Python.h's `#include "pyconfig.h"` finds it there first).
 * tests/test_windows_abi.py holds these figures against the running DLL. */
#ifndef VELMORIN_WIN64_PYCONFIG_H
#define VELMORIN_WIN64_PYCONFIG_H

#if !defined(_WIN64) || !defined(__x86_64__)
#error "this configuration is for 64-bit Windows (x86-64) only"
#endif

/* Platform. */
#define MS_WINDOWS
#define MS_WIN32 /* the Win32 API, also on 64 bits */
#define MS_WIN64
#define NT_THREADS
#define WITH_THREAD

/* The runtime is python312.dll: its functions and data are imported
 * (__declspec(dllimport)) and PyMODINIT_FUNC is exported. */
#define Py_ENABLE_SHARED 1
#define HAVE_DECLSPEC_DLL

/* LLP64 sizes and alignments. */
#define SIZEOF_SHORT 2
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define SIZEOF_LONG_LONG 8
#define SIZEOF_VOID_P 8
#define SIZEOF_SIZE_T 8
#define SIZEOF_WCHAR_T 2
#define SIZEOF_TIME_T 8
#define SIZEOF_FLOAT 4
#define SIZEOF_DOUBLE 8
#define ALIGNOF_SIZE_T 8
#define ALIGNOF_LONG 4
#define ALIGNOF_MAX_ALIGN_T 8
/* SIZEOF_PID_T is left undefined on purpose: the runtime's pid is an int,
 * while MinGW's pid_t is 64 bits; longobject.h then takes int. */

/* int's digits: 30 bits in a 32-bit word, as the official build has them. */
#define PYLONG_BITS_IN_DIGIT 30

/* Headers the C runtime has. */
#define HAVE_STDDEF_H 1
#define HAVE_WCHAR_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_SYS_TYPES_H 1

/* Build options of the official runtime. */
#define WITH_DOC_STRINGS 1
#define WITH_PYMALLOC 1

#endif
