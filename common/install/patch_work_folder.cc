/*
 * Creates the per-run work folder from the prefix, this process's id and '_'. work_folder_maker
 * reads that id back from a folder name. The destructor removes the tree and swallows every
 * failure, so cleanup never throws.
 */
#include "common/install/patch_work_folder.h"

#include <charconv>
#include <functional>
#include <string>

#include "common/base/error.h"
#include "common/files/tree_removal.h"

namespace damsul::install {

std::optional<std::uint32_t> work_folder_maker(std::string_view name) {
  const std::string_view prefix = WORK_FOLDER_PREFIX;
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  std::uint32_t pid = 0;
  const auto [stop, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // A name is refused when no digit was read, when the digits end the name, or when the next
  // character is not '_'. So "damsul_upd_42_ab" gives 42, while "damsul_upd_42" and
  // "damsul_upd_x_" give nothing. An id too large for uint32 fails as out of range.
  if (error != std::errc() || stop == name.data() || stop == name.data() + name.size() ||
      *stop != '_') {
    return std::nullopt;
  }
  return pid;
}

PatchWorkFolder::PatchWorkFolder(FileSystem& fs, std::uint32_t own_pid)
    : fs_(fs),
      path_(fs.create_unique_folder(
          fs.temp_folder(), std::string(WORK_FOLDER_PREFIX) + std::to_string(own_pid) + "_")) {}

PatchWorkFolder::~PatchWorkFolder() {
  // Nothing may leave a destructor, not even an interruption during the removal.
  try {
    remove_work_folder(fs_, path_);
  } catch (...) {
  }
}

void remove_work_folder(FileSystem& fs, const std::filesystem::path& folder) {
  try {
    if (fs.entry_kind(folder) != EntryKind::kFolder) return;  // a link is never entered
    remove_tree_once(fs, folder,
                     [](const std::function<void()>& step, const std::filesystem::path&) {
                       try {
                         step();
                       } catch (const Error&) {
                       }
                     });
  } catch (const Error&) {
  }
}

}  // namespace damsul::install
