/*
 * Replaces a file's content whole: it writes a fresh sibling, flushes it, then renames it over the
 * file.
 */
#include "common/files/whole_file.h"

namespace damsul {

void replace_whole_file(FileSystem& fs, const std::filesystem::path& file,
                        const std::filesystem::path& fresh, std::string_view text) {
  if (fs.entry_kind(fresh) != EntryKind::kMissing) fs.remove_file(fresh);
  const auto out = fs.create_output_file(fresh);
  out->write(text);
  out->close();
  // This flush comes before the rename, so the rename never exposes unwritten text.
  fs.flush_volume(file.parent_path());
  fs.replace_file(fresh, file);
  fs.flush_folder(file.parent_path());
}

}  // namespace damsul
