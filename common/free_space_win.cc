/*
 * Reports the bytes that the calling user may still write on the volume holding a folder, quotas
 * included, through the Windows API.
 */
#include "common/free_space.h"
#include "common/windows_api.h"

namespace damsul {

std::uint64_t free_space(const std::filesystem::path& folder) {
  ULARGE_INTEGER available_to_caller = {};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &available_to_caller, nullptr, nullptr)) {
    throw windows_error("GetDiskFreeSpaceExW", GetLastError(), {folder});
  }
  return available_to_caller.QuadPart;
}

}  // namespace damsul
