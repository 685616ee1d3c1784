/*
 * Loads a shared library with dlopen and finds its exported symbols with dlsym through the stored
 * handle.
 */
#include <dlfcn.h>

#include "common/base/error.h"
#include "common/files/dynamic_library.h"

namespace damsul {

std::unique_ptr<DynamicLibrary> DynamicLibrary::open(const std::filesystem::path& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (handle == nullptr) {
    // dlerror may give null, and the message then reports an unknown reason.
    const char* reason = ::dlerror();
    throw GeneralError("cannot load '" + path.string() +
                       "': " + (reason ? reason : "unknown reason"));
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

void* DynamicLibrary::symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace damsul
