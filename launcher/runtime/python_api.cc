/*
 * Builds the launcher's table of runtime entry points by looking up each needed symbol by name in
 * the loaded library and casting its address to the type of the matching slot. A table comes back
 * only when every slot has been filled. The first symbol that cannot be found throws GeneralError
 * naming it. For data exports, the address found is the object itself (None, the int type). For
 * PyExc_SystemExit it is the variable that holds the exception class, which is why that slot is a
 * PyObject**.
 */
#include "launcher/runtime/python_api.h"

#include <string>

#include "common/base/error.h"

namespace launcher {
namespace {

// T is deduced from the slot, so the same lookup fills both function pointers and data pointers.
template <typename T>
void resolve(const damsul::DynamicLibrary& library, const char* name, T& slot) {
  void* address = library.symbol(name);
  if (address == nullptr) {
    throw damsul::GeneralError(std::string("the script runtime lacks the function ") + name);
  }
  slot = reinterpret_cast<T>(address);
}

}  // namespace

PythonApi resolve_python_api(const damsul::DynamicLibrary& library) {
  PythonApi api = {};
// The stringized field name is the symbol looked up, so each field passed here must be spelled
// exactly like its exported symbol.
#define DAMSUL_RESOLVE(name) resolve(library, #name, api.name)
  DAMSUL_RESOLVE(Py_SetPythonHome);
  DAMSUL_RESOLVE(Py_DecodeLocale);
  DAMSUL_RESOLVE(Py_InitializeEx);
  DAMSUL_RESOLVE(Py_IncRef);
  DAMSUL_RESOLVE(Py_DecRef);
  DAMSUL_RESOLVE(PyImport_ImportModule);
  DAMSUL_RESOLVE(PyObject_GetAttrString);
  DAMSUL_RESOLVE(PyObject_Call);
  DAMSUL_RESOLVE(PyObject_Str);
  DAMSUL_RESOLVE(PyObject_IsInstance);
  DAMSUL_RESOLVE(PySys_GetObject);
  DAMSUL_RESOLVE(PyUnicode_FromStringAndSize);
  DAMSUL_RESOLVE(PyUnicode_AsUTF8AndSize);
  DAMSUL_RESOLVE(PyLong_FromLong);
  DAMSUL_RESOLVE(PyLong_AsLong);
  DAMSUL_RESOLVE(PyBool_FromLong);
  DAMSUL_RESOLVE(PyTuple_New);
  DAMSUL_RESOLVE(PyTuple_SetItem);
  DAMSUL_RESOLVE(PyList_New);
  DAMSUL_RESOLVE(PyList_Append);
  DAMSUL_RESOLVE(PyList_Insert);
  DAMSUL_RESOLVE(PyDict_New);
  DAMSUL_RESOLVE(PyDict_SetItemString);
  DAMSUL_RESOLVE(PyErr_Occurred);
  DAMSUL_RESOLVE(PyErr_Fetch);
  DAMSUL_RESOLVE(PyErr_NormalizeException);
  DAMSUL_RESOLVE(PyErr_GivenExceptionMatches);
  DAMSUL_RESOLVE(PyErr_Clear);
  DAMSUL_RESOLVE(PyExc_SystemExit);
#undef DAMSUL_RESOLVE
  // These exports have names that differ from their fields, so the symbol names are spelled out by
  // hand.
  resolve(library, "_Py_NoneStruct", api.Py_None);
  resolve(library, "PyLong_Type", api.PyLong_Type);
  return api;
}

}  // namespace launcher
