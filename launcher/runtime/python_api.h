// The script runtime's C functions that the launcher uses, resolved at run time
// from the runtime library. Only stable-ABI functions: no object layout, no
// macros; reference counting through Py_IncRef/Py_DecRef.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "common/files/dynamic_library.h"

struct _object;
using PyObject = _object;
using Py_ssize_t = std::intptr_t;

namespace launcher {

struct PythonApi {
  // Start.
  void (*Py_SetPythonHome)(const wchar_t*);
  wchar_t* (*Py_DecodeLocale)(const char*, std::size_t*);
  void (*Py_InitializeEx)(int);
  // References.
  void (*Py_IncRef)(PyObject*);
  void (*Py_DecRef)(PyObject*);
  // Modules, attributes, calls.
  PyObject* (*PyImport_ImportModule)(const char*);
  PyObject* (*PyObject_GetAttrString)(PyObject*, const char*);
  PyObject* (*PyObject_Call)(PyObject*, PyObject*, PyObject*);
  PyObject* (*PyObject_Str)(PyObject*);
  int (*PyObject_IsInstance)(PyObject*, PyObject*);
  PyObject* (*PySys_GetObject)(const char*);
  // Values.
  PyObject* (*PyUnicode_FromStringAndSize)(const char*, Py_ssize_t);
  const char* (*PyUnicode_AsUTF8AndSize)(PyObject*, Py_ssize_t*);
  PyObject* (*PyLong_FromLong)(long);
  long (*PyLong_AsLong)(PyObject*);
  PyObject* (*PyBool_FromLong)(long);
  PyObject* (*PyTuple_New)(Py_ssize_t);
  int (*PyTuple_SetItem)(PyObject*, Py_ssize_t, PyObject*);
  PyObject* (*PyList_New)(Py_ssize_t);
  int (*PyList_Append)(PyObject*, PyObject*);
  int (*PyList_Insert)(PyObject*, Py_ssize_t, PyObject*);
  PyObject* (*PyDict_New)();
  int (*PyDict_SetItemString)(PyObject*, const char*, PyObject*);
  // Errors.
  PyObject* (*PyErr_Occurred)();
  void (*PyErr_Fetch)(PyObject**, PyObject**, PyObject**);
  void (*PyErr_NormalizeException)(PyObject**, PyObject**, PyObject**);
  int (*PyErr_GivenExceptionMatches)(PyObject*, PyObject*);
  void (*PyErr_Clear)();
  // Objects exported as data.
  PyObject** PyExc_SystemExit;
  PyObject* Py_None;      // the address of the None object
  PyObject* PyLong_Type;  // the address of the int type object
};

/// Resolves every function the launcher needs from `library`. Throws
/// GeneralError naming the first symbol that is missing.
PythonApi resolve_python_api(const damsul::DynamicLibrary& library);

}  // namespace launcher
