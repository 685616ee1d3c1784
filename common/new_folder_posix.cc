#include <sys/stat.h>

#include <cerrno>

#include "common/error.h"
#include "common/new_folder.h"

namespace damsul {

void create_new_folder(const std::filesystem::path& p) {
  // mkdir never follows a link at the last component: it fails with EEXIST.
  if (::mkdir(p.c_str(), 0700) != 0) throw OsError::from_errno("create folder", errno, {p});
}

}  // namespace damsul
