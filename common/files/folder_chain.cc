/*
 * Builds each path's folders below the top, making only those past the prefix it shares with the
 * previous call's chain.
 */
#include "common/files/folder_chain.h"

#include "common/text/utf8.h"

namespace damsul {

std::filesystem::path FolderChain::make(const std::vector<std::string>& parts, std::size_t count) {
  std::size_t kept = 0;
  while (kept < made_.size() && kept < count && made_[kept] == parts[kept]) ++kept;
  made_.resize(kept);
  std::filesystem::path folder = top_;
  for (std::size_t i = 0; i < count; ++i) {
    folder /= utf8_to_path(parts[i]);
    if (i < kept) continue;
    fs_.create_output_folder(folder);
    made_.push_back(parts[i]);
  }
  return folder;
}

}  // namespace damsul
