/*
 * Loads a library with LoadLibraryExW and finds exported symbols with GetProcAddress on the stored
 * module handle.
 */
#include "common/base/error.h"
#include "common/files/dynamic_library.h"
#include "common/text/utf8.h"
#include "common/windows/windows_api.h"

namespace damsul {

std::unique_ptr<DynamicLibrary> DynamicLibrary::open(const std::filesystem::path& path) {
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    // The code is read straight after the failed load and goes into the message both as text and
    // as a number.
    const DWORD code = GetLastError();
    throw GeneralError("cannot load '" + path_to_utf8(path) + "': " + windows_error_text(code) +
                       " (Windows error " + std::to_string(code) + ")");
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(module));
}

void* DynamicLibrary::symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace damsul
