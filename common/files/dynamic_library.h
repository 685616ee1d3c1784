// Loading a shared library at run time by its full path.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace damsul {

class DynamicLibrary {
 public:
  /// Loads the library at `path`. POSIX: dlopen with RTLD_NOW | RTLD_GLOBAL, so
  /// that modules it loads later find its symbols. Windows: LoadLibraryExW with
  /// LOAD_WITH_ALTERED_SEARCH_PATH, so that its own folder is searched for the
  /// libraries it needs. Throws GeneralError naming the path and the system's reason.
  static std::unique_ptr<DynamicLibrary> open(const std::filesystem::path& path);

  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  /// The library stays loaded for the life of the process: code that it started
  /// (threads of an embedded runtime) may still run when this object goes.
  ~DynamicLibrary() = default;

  /// The address of an exported symbol, or nullptr.
  void* symbol(const char* name) const;

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace damsul
