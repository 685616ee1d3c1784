// A small file replaced whole: a reader (or the next start after a cut) finds the
// old text or the new one, never a part.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/files/file_system.h"

namespace damsul {

/// Writes `text` to `fresh` (a name beside `file` that nothing else uses; what a
/// cut left there is removed first), puts it on disk, renames it over `file` and
/// flushes the folder.
void replace_whole_file(FileSystem& fs, const std::filesystem::path& file,
                        const std::filesystem::path& fresh, std::string_view text);

}  // namespace damsul
