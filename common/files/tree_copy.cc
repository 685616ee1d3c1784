/*
 * Copies folder trees through the FileSystem seam, reading files in 1 MiB chunks. copy_folders
 * walks a stack of source and target pairs and creates each target folder before queuing it, so
 * its files have a place to go. copy_tree_contents holds one top-level entry out of that walk,
 * then copies it last under a ".part" name and renames it.
 */
#include "common/files/tree_copy.h"

#include <fstream>
#include <utility>
#include <vector>

#include "common/base/error.h"

namespace damsul {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyChunk = 1 << 20;

void copy_one_file(FileSystem& fs, const fs::path& from, const fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) throw OsError::from_errno("open", 2, {from});
  const auto out = fs.create_output_file(to);
  std::vector<char> chunk(kCopyChunk);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (in.gcount() > 0)
      out->write(std::string_view(chunk.data(), static_cast<std::size_t>(in.gcount())));
  }
  // End of file also fails the stream, so only bad() marks a read error.
  if (in.bad()) throw OsError::from_errno("read", 5, {from});
  out->close();
}

// Copies the folders and files below `from` into `to`, but the top-level
// entry `left_out`.
void copy_folders(FileSystem& fs, const fs::path& from, const fs::path& to,
                  const fs::path& left_out) {
  std::vector<std::pair<fs::path, fs::path>> folders = {{from, to}};
  while (!folders.empty()) {
    // The structured bindings copy the pair, so pop_back cannot leave them dangling.
    const auto [source, target] = folders.back();
    folders.pop_back();
    for (const fs::path& name : fs.list_folder(source)) {
      // Only top-level names are matched against left_out.
      if (source == from && name == left_out) continue;
      const EntryKind kind = fs.entry_kind(source / name);
      if (kind == EntryKind::kFolder) {
        fs.create_output_folder(target / name);
        folders.emplace_back(source / name, target / name);
      } else if (kind == EntryKind::kFile) {
        copy_one_file(fs, source / name, target / name);
      }
    }
  }
}

}  // namespace

void create_folders(FileSystem& fs, const fs::path& folder) {
  std::vector<fs::path> missing;
  // For a/b/c where only a exists, missing holds a/b/c then a/b, and the reverse loop creates a/b
  // before a/b/c.
  for (fs::path at = folder; !at.empty() && fs.entry_kind(at) == EntryKind::kMissing;
       at = at.parent_path()) {
    missing.push_back(at);
    // A root is its own parent, so the climb stops there.
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) fs.create_output_folder(*it);
}

void copy_tree(FileSystem& fs, const fs::path& from, const fs::path& to) {
  fs.create_output_folder(to);
  copy_folders(fs, from, to, {});
}

void copy_tree_contents(FileSystem& fs, const fs::path& from, const fs::path& to,
                        const fs::path& written_last) {
  copy_folders(fs, from, to, written_last);
  // If written_last is missing or is not a file, the copy ends here.
  if (fs.entry_kind(from / written_last) != EntryKind::kFile) return;
  fs::path partial = to / written_last;
  partial += ".part";
  copy_one_file(fs, from / written_last, partial);
  // The final name appears only once the file is whole.
  fs.rename_no_replace(partial, to / written_last);
}

}  // namespace damsul
