/*
 * Loads the script runtime from a shared library, starts it, and wraps the calls into its C API.
 * PyRef owns one reference and releases it when destroyed. PythonRuntime passes each new reference
 * through own, which turns a null result into a C++ exception via throw_pending: SystemExit
 * becomes ExitRequest and other errors become ScriptError. Helpers build text, numbers, lists and
 * calls, run source in fresh globals, set environment variables and flush the script's streams.
 * Instances come from start, which initialises the runtime before returning.
 */
#include "launcher/runtime/python.h"

#include <string>

#include "common/console/console.h"
#include "common/text/utf8.h"

namespace launcher {
#ifndef _WIN32
namespace {

/// Inside the launcher a file name is UTF-8 whatever the user's locale. The
/// runtime encodes file names in its locale's character set unless its UTF-8 mode
/// is on, and under the C locale that is ASCII: an install under a Hangul folder
/// could not be named at all. The mode is a setting read at the runtime's start;
/// a runtime without it keeps its locale's.
void use_utf8_file_names(const damsul::DynamicLibrary& library) {
  // A missing symbol leaves the setting alone; start calls this before Py_InitializeEx, which is
  // when the mode is read.
  if (auto* utf8_mode = static_cast<int*>(library.symbol("Py_UTF8Mode"))) *utf8_mode = 1;
}

}  // namespace
#endif

PyRef::PyRef(const PyRef& other) : api_(other.api_), object_(other.object_) {
  // The copy takes its own reference, so each copy releases one.
  if (object_ != nullptr) api_->Py_IncRef(object_);
}

// Takes its argument by value, so the copy or move happens at the call. The swap hands the old
// reference to other, whose destructor releases it.
PyRef& PyRef::operator=(PyRef other) noexcept {
  std::swap(api_, other.api_);
  std::swap(object_, other.object_);
  return *this;
}

PyRef::~PyRef() {
  // A PyRef holding null releases nothing.
  if (object_ != nullptr) api_->Py_DecRef(object_);
}

PythonRuntime::PythonRuntime(std::unique_ptr<damsul::DynamicLibrary> library, PythonApi api)
    : library_(std::move(library)), api_(api) {}

std::unique_ptr<PythonRuntime> PythonRuntime::start(const std::filesystem::path& library,
                                                    const std::filesystem::path& home) {
  auto loaded = damsul::DynamicLibrary::open(library);
  const PythonApi api = resolve_python_api(*loaded);
  if (!home.empty()) {
    // The runtime keeps the pointer: the text lives for the whole process.
#ifdef _WIN32
    static const std::wstring home_text = home.wstring();
    api.Py_SetPythonHome(home_text.c_str());
#else
    // Py_DecodeLocale returns null when it cannot decode the path, which becomes a GeneralError
    // here.
    static wchar_t* home_text = api.Py_DecodeLocale(home.c_str(), nullptr);
    if (home_text == nullptr)
      throw damsul::GeneralError("cannot use the runtime home " + home.string());
    api.Py_SetPythonHome(home_text);
#endif
  }
#ifndef _WIN32
  use_utf8_file_names(*loaded);
#endif
  // With signal handlers: Ctrl+C reaches the server on the main thread as an
  // interruption of the script, which ends the server in order.
  api.Py_InitializeEx(1);
  return std::unique_ptr<PythonRuntime>(new PythonRuntime(std::move(loaded), api));
}

PyRef PythonRuntime::own(PyObject* result) {
  // Null means the runtime has set an error, which throw_pending raises as a C++ exception.
  if (result == nullptr) throw_pending();
  return PyRef(&api_, result);
}

int PythonRuntime::exit_status_of(PyObject* code) {
  // Null or None, as from sys.exit() without an argument, means status 0.
  if (code == nullptr || code == api_.Py_None) return 0;
  // Adds a reference so owned can release one on every return path, while the caller keeps its
  // own.
  api_.Py_IncRef(code);
  PyRef owned(&api_, code);
  if (api_.PyObject_IsInstance(code, api_.PyLong_Type) == 1) {
    const long status = api_.PyLong_AsLong(code);
    // -1 with an error set means the integer does not fit in a long, as for sys.exit(2**70); that
    // gives status 1.
    if (status == -1 && api_.PyErr_Occurred() != nullptr) {
      api_.PyErr_Clear();
      return 1;
    }
    return static_cast<int>(status);
  }
  try {
    // Any other value, such as sys.exit("message"), is printed to standard error and gives status
    // 1.
    damsul::standard_error().write(to_text(owned) + "\n");
  } catch (const std::exception&) {
  }
  return 1;
}

void PythonRuntime::throw_pending() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  api_.PyErr_Fetch(&type, &value, &traceback);
  // Reached when a call failed without setting an error.
  if (type == nullptr) throw ScriptError("Error", "the script runtime failed without a reason");
  // Normalising makes value an exception instance, so its code attribute and its str() can be
  // read.
  api_.PyErr_NormalizeException(&type, &value, &traceback);
  // These release the fetched references when either exception leaves the function.
  PyRef owned_type(&api_, type), owned_value(&api_, value), owned_traceback(&api_, traceback);

  if (api_.PyErr_GivenExceptionMatches(type, *api_.PyExc_SystemExit)) {
    // Without a value or a code attribute, code stays null and the status becomes 0; the failed
    // lookup's error is cleared.
    PyObject* code = value ? api_.PyObject_GetAttrString(value, "code") : nullptr;
    if (code == nullptr) api_.PyErr_Clear();
    PyRef owned_code(&api_, code);
    // run in main.cc catches ExitRequest and returns its status instead of reporting an error.
    throw ExitRequest{exit_status_of(code)};
  }
  std::string kind = "Error";
  // The exception class's name, such as "ValueError", becomes the kind; if it cannot be read, the
  // kind stays "Error".
  if (PyObject* name = api_.PyObject_GetAttrString(type, "__name__")) {
    kind = to_text(PyRef(&api_, name));
  } else {
    api_.PyErr_Clear();
  }
  std::string message;
  if (value != nullptr) {
    // A failing str() leaves the message empty rather than raising a second error.
    if (PyObject* text = api_.PyObject_Str(value)) {
      message = to_text(PyRef(&api_, text));
    } else {
      api_.PyErr_Clear();
    }
  }
  throw ScriptError(kind, message);
}

PyRef PythonRuntime::import(const char* module) { return own(api_.PyImport_ImportModule(module)); }

PyRef PythonRuntime::attr(const PyRef& object, const char* name) {
  return own(api_.PyObject_GetAttrString(object.get(), name));
}

PyRef PythonRuntime::call(const PyRef& callable, std::vector<PyRef> args,
                          std::vector<std::pair<std::string, PyRef>> keyword_args) {
  // Each argument's reference is released into the tuple, so args is left holding nulls
  // afterwards.
  PyRef tuple = own(api_.PyTuple_New(static_cast<Py_ssize_t>(args.size())));
  for (std::size_t i = 0; i < args.size(); ++i) {
    // PyTuple_SetItem steals the reference.
    api_.PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), args[i].release());
  }
  PyRef keywords;
  // With no keyword arguments the dict stays null, which PyObject_Call accepts.
  if (!keyword_args.empty()) {
    keywords = own(api_.PyDict_New());
    for (auto& [name, value] : keyword_args) {
      // PyDict_SetItemString adds its own reference, so keyword_args still releases its copies.
      if (api_.PyDict_SetItemString(keywords.get(), name.c_str(), value.get()) != 0)
        throw_pending();
    }
  }
  return own(api_.PyObject_Call(callable.get(), tuple.get(), keywords.get()));
}

PyRef PythonRuntime::text(std::string_view utf8) {
  // The size is passed explicitly, so embedded NUL bytes are kept and no terminator is needed.
  return own(api_.PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size())));
}

PyRef PythonRuntime::integer(long value) { return own(api_.PyLong_FromLong(value)); }

PyRef PythonRuntime::boolean(bool value) { return own(api_.PyBool_FromLong(value ? 1 : 0)); }

PyRef PythonRuntime::none() {
  // None is shared; the added reference is the one this PyRef releases.
  api_.Py_IncRef(api_.Py_None);
  return PyRef(&api_, api_.Py_None);
}

PyRef PythonRuntime::list(const std::vector<std::string>& items) {
  PyRef result = own(api_.PyList_New(0));
  for (const std::string& item : items) {
    // PyList_Append keeps its own reference, so releasing the temporary at the end of the
    // statement is balanced.
    if (api_.PyList_Append(result.get(), text(item).get()) != 0) throw_pending();
  }
  return result;
}

std::string PythonRuntime::to_text(const PyRef& object) {
  PyRef as_text = own(api_.PyObject_Str(object.get()));
  Py_ssize_t size = 0;
  // The UTF-8 buffer belongs to as_text, so it is copied into the string before as_text is
  // released.
  const char* data = api_.PyUnicode_AsUTF8AndSize(as_text.get(), &size);
  if (data == nullptr) throw_pending();
  return std::string(data, static_cast<std::size_t>(size));
}

void PythonRuntime::insert_module_path(long index, const std::filesystem::path& folder) {
  PyObject* search_path = api_.PySys_GetObject("path");  // borrowed
  if (search_path == nullptr)
    throw ScriptError("RuntimeError", "the runtime has no module search path");
  // index follows list.insert: 0 puts the folder before every other entry, so its modules are
  // found first.
  if (api_.PyList_Insert(search_path, index, text(damsul::path_to_utf8(folder)).get()) != 0) {
    throw_pending();
  }
}

}  // namespace launcher

namespace launcher {

void PythonRuntime::run_code(const std::string& source,
                             std::vector<std::pair<std::string, PyRef>> names) {
  // Each run gets a fresh globals dict, so names defined by one source are gone in the next.
  const PyRef builtins = import("builtins");
  PyRef globals = own(api_.PyDict_New());
  for (auto& [name, value] : names) {
    if (api_.PyDict_SetItemString(globals.get(), name.c_str(), value.get()) != 0) throw_pending();
  }
  // exec's result is dropped; an error in the source comes back through own as an exception.
  call(attr(builtins, "exec"), {text(source), globals});
}

void PythonRuntime::set_environ(const std::string& name, const std::string& value) {
  // Setting through os.environ keeps the script's mapping current, and its __setitem__ also
  // updates the process environment.
  const PyRef environment = attr(import("os"), "environ");
  call(attr(environment, "__setitem__"), {text(name), text(value)});
}

void PythonRuntime::flush_standard_streams() {
  // Each stream is flushed on its own and its failure swallowed, so a broken stdout does not stop
  // stderr from being flushed.
  for (const char* stream : {"stdout", "stderr"}) {
    try {
      PyObject* file = api_.PySys_GetObject(stream);  // borrowed
      if (file == nullptr || file == api_.Py_None) continue;
      api_.Py_IncRef(file);
      const PyRef owned(&api_, file);
      call(attr(owned, "flush"), {});
    } catch (const damsul::Error&) {
    } catch (const ExitRequest&) {
    }
  }
}

}  // namespace launcher
