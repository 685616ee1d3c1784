/*
 * Implements ZipArchive over a RandomAccessFile and the ZipDirectory read at construction. Each
 * query walks the central directory afresh with a ZipDirectoryReader instead of keeping a member
 * list, and member data are read through a ZipMemberReader bounded by data_end. extract_all checks
 * all member paths first. It then builds folders through a FolderChain and writes files, and can
 * hold one named member back to write last under a temporary name.
 */
#include "common/zip/zip_reader.h"

#include <limits>

#include "common/files/folder_chain.h"
#include "common/text/utf8.h"
#include "common/zip/member_path_check.h"
#include "common/zip/zip_member_reader.h"
#include "common/zip/zip_names.h"

namespace damsul {
namespace {

namespace fs = std::filesystem;

// Sanitised names cannot leave the folder; this guards that promise.
void check_inside(const fs::path& folder, const fs::path& target, const ZipMember& member) {
  // lexically_relative works on the paths alone; an empty result, an absolute one, or one starting
  // with ".." means target is not below folder.
  const fs::path relative = target.lexically_relative(folder);
  if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") {
    throw DamagedArchiveError("member '" + member.name + "' would land outside the folder");
  }
}

void write_member(ZipMemberReader& reader, const ZipMember& member, const fs::path& target,
                  FileSystem& files) {
  const std::unique_ptr<OutputFile> out = files.create_output_file(target);
  const std::optional<std::string> fault =
      reader.read(member, [&](std::string_view piece) { out->write(piece); });
  // The output is closed before a returned fault is thrown, so a failing member's file is still
  // closed.
  out->close();
  if (fault) throw DamagedArchiveError("member '" + member.name + "' " + *fault);
}

}  // namespace

ZipArchive::ZipArchive(const std::filesystem::path& file)
    : ZipArchive(open_random_access_file(file)) {}

ZipArchive::ZipArchive(std::unique_ptr<RandomAccessFile> file)
    : file_(std::move(file)), directory_(read_zip_directory(*file_)) {}

void ZipArchive::for_each_member(const std::function<void(const ZipMember&)>& visit) const {
  ZipDirectoryReader reader(*file_, directory_);
  for (ZipMember member; reader.next(member);) visit(member);
}

std::uint64_t ZipArchive::total_uncompressed_size() const {
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;
  for_each_member([&](const ZipMember& member) {
    if (member.is_folder()) return;
    // Saturates instead of wrapping: a total 10 below the maximum plus a member of 20 gives the
    // maximum.
    total = member.size > kMost - total ? kMost : total + member.size;
  });
  return total;
}

bool ZipArchive::has_top_level_file(std::string_view name) const {
  ZipDirectoryReader reader(*file_, directory_);
  for (ZipMember member; reader.next(member);) {
    // Compares the whole decoded name, so a member "dir/name" never matches "name".
    if (member.name == name) return true;
  }
  return false;
}

std::optional<std::string> ZipArchive::read_top_level_file(std::string_view name,
                                                           std::size_t most) const {
  ZipDirectoryReader reader(*file_, directory_);
  for (ZipMember member; reader.next(member);) {
    if (member.name != name) continue;
    const auto too_large = [&] {
      return DamagedArchiveError("member '" + member.name + "' is larger than " +
                                 std::to_string(most) + " bytes");
    };
    // The declared size is rejected before any data are read. In the sink, most - data.size()
    // cannot wrap because data never exceed most.
    if (member.size > most) throw too_large();
    std::string data;
    ZipMemberReader members(*file_, directory_.data_end);
    const auto wrong = members.read(member, [&](std::string_view piece) {
      if (piece.size() > most - data.size()) throw too_large();
      data += piece;
    });
    if (wrong) throw DamagedArchiveError("member '" + member.name + "' " + *wrong);
    return data;
  }
  return std::nullopt;
}

std::unique_ptr<ZipMemberReader> ZipArchive::member_reader() const {
  return std::make_unique<ZipMemberReader>(*file_, directory_.data_end);
}

std::optional<std::string> ZipArchive::first_bad_member() const {
  ZipMemberReader data(*file_, directory_.data_end);
  ZipDirectoryReader reader(*file_, directory_);
  for (ZipMember member; reader.next(member);) {
    // Stops at the first member with a returned fault; thrown errors propagate to the caller.
    if (data.read(member, [](std::string_view) {})) return member.name;
  }
  return std::nullopt;
}

void ZipArchive::extract_all(const std::filesystem::path& folder, FileSystem& files,
                             std::string_view written_last) const {
  // Every path is checked before anything is created or written.
  check_member_paths(*file_, directory_);
  ZipMemberReader reader(*file_, directory_.data_end);
  // Members of one folder come together: the chain of the previous one is kept.
  FolderChain folders(files, folder);
  const auto extract = [&](const ZipMember& member, bool last) {
    const std::vector<std::string> parts = extraction_components(member.name);
    if (parts.empty()) return;
    // For a file member, the last part is its file name and only the parts before it are folders.
    const std::size_t folder_parts = member.is_folder() ? parts.size() : parts.size() - 1;
    fs::path target = folders.make(parts, folder_parts);
    if (member.is_folder()) return;
    target /= utf8_to_path(parts.back());
    check_inside(folder, target, member);
    if (!last) {
      write_member(reader, member, target, files);
      return;
    }
    // Complete before it appears under its name.
    fs::path partial = target;
    partial += ".part";
    write_member(reader, member, partial, files);
    // The rename happens only after write_member returned without throwing, so the final name
    // appears only with complete, checked data.
    files.rename_no_replace(partial, target);
  };
  const auto is_last = [&](const ZipMember& member) {
    return !written_last.empty() && member.name == written_last;
  };
  // The first pass writes every other member; the second runs only when written_last is given and
  // writes the matching member.
  for_each_member([&](const ZipMember& member) {
    if (!is_last(member)) extract(member, false);
  });
  if (written_last.empty()) return;
  for_each_member([&](const ZipMember& member) {
    if (is_last(member)) extract(member, true);
  });
}

}  // namespace damsul
