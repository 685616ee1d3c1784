// Folders that must be new: a probe, or a private folder among the shared
// temporary files, where someone else may have planted a link under the name.
#pragma once

#include <filesystem>
#include <string_view>

namespace damsul {

/// Creates the folder `p` in its existing parent. Fails with EEXIST (Windows: 183)
/// when anything at all is there, a link or a dangling link included; nothing is
/// ever created through a link. POSIX: mode 0700. Throws OsError.
void create_new_folder(const std::filesystem::path& p);

/// Creates a new folder in `parent` whose name is `prefix` and 12 random letters
/// and digits, as create_new_folder does; another name is tried when one is taken
/// (at most 100 tries). Returns its path. Throws OsError.
std::filesystem::path create_unique_folder(const std::filesystem::path& parent,
                                           std::string_view prefix);

}  // namespace damsul
