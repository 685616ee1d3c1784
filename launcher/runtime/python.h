// The embedded script runtime: started once per process from its library, then
// used from the main thread to import modules, call functions and read values.
//
// Failures inside the runtime come back as ScriptError (kind: the exception's
// class name, message: its text). An exit request (SystemExit) comes back as
// ExitRequest with the status it asked for, and is tested before anything else,
// because the runtime's own error printer would end the process on it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base/error.h"
#include "launcher/runtime/python_api.h"

namespace launcher {

class ScriptError : public damsul::Error {
 public:
  ScriptError(std::string kind, std::string message) : Error(std::move(kind), std::move(message)) {}
};

/// The payload asked the process to end with `status`.
struct ExitRequest {
  int status;
};

class PythonRuntime;

/// One owned reference to a runtime object.
class PyRef {
 public:
  PyRef() = default;
  PyRef(const PyRef& other);
  PyRef& operator=(PyRef other) noexcept;
  PyRef(PyRef&& other) noexcept
      : api_(other.api_), object_(std::exchange(other.object_, nullptr)) {}
  ~PyRef();

  PyObject* get() const { return object_; }
  /// Gives up ownership (for functions that steal a reference).
  PyObject* release() { return std::exchange(object_, nullptr); }

 private:
  friend class PythonRuntime;
  PyRef(const PythonApi* api, PyObject* owned) : api_(api), object_(owned) {}
  const PythonApi* api_ = nullptr;
  PyObject* object_ = nullptr;
};

class PythonRuntime {
 public:
  /// Loads the runtime library at `library` and starts the runtime with `home`
  /// as its home folder (empty: the library's built-in default). Throws
  /// GeneralError naming the library when it is missing, cannot be loaded,
  /// lacks a function, or fails to start. Only one runtime per process.
  static std::unique_ptr<PythonRuntime> start(const std::filesystem::path& library,
                                              const std::filesystem::path& home);

  PyRef import(const char* module);
  PyRef attr(const PyRef& object, const char* name);
  PyRef call(const PyRef& callable, std::vector<PyRef> args,
             std::vector<std::pair<std::string, PyRef>> keyword_args = {});

  PyRef text(std::string_view utf8);
  PyRef integer(long value);
  PyRef boolean(bool value);
  PyRef none();
  PyRef list(const std::vector<std::string>& items);

  /// str(object) in UTF-8.
  std::string to_text(const PyRef& object);

  /// Inserts `folder` into the module search path at `index` (0: first).
  void insert_module_path(long index, const std::filesystem::path& folder);

  /// Runs source code with the given names as its globals.
  void run_code(const std::string& source, std::vector<std::pair<std::string, PyRef>> names);

  /// Sets the variable in the runtime's copy of the environment, which also sets
  /// it for the process.
  void set_environ(const std::string& name, const std::string& value);

  /// Writes out what the runtime's standard streams still buffer. Never fails.
  void flush_standard_streams();

  /// A process exit status from a value, by the runtime's own rules: nothing is
  /// 0, an integer is itself, anything else is printed and gives 1.
  int exit_status_of(PyObject* value);

 private:
  PythonRuntime(std::unique_ptr<damsul::DynamicLibrary> library, PythonApi api);
  PyRef own(PyObject* result);  // a new reference, or the pending failure thrown
  [[noreturn]] void throw_pending();

  std::unique_ptr<damsul::DynamicLibrary> library_;
  PythonApi api_;
};

}  // namespace launcher
