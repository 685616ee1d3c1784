#include "common/new_folder.h"
#include "common/windows_api.h"

namespace damsul {

void create_new_folder(const std::filesystem::path& p) {
  // Fails with ERROR_ALREADY_EXISTS for anything there, links and junctions included.
  if (!CreateDirectoryW(p.c_str(), nullptr)) {
    throw windows_error("create folder", GetLastError(), {p});
  }
}

}  // namespace damsul
