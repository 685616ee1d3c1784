#include "common/zip/zip_reader.h"

#include <limits>
#include <set>

#include "common/utf8.h"
#include "common/zip/extraction_output.h"
#include "common/zip/zip_member_reader.h"
#include "common/zip/zip_names.h"

namespace damsul {
namespace {

namespace fs = std::filesystem;

// Sanitised names cannot leave the folder; this guards that promise.
void check_inside(const fs::path& folder, const fs::path& target, const ZipMember& member) {
  const fs::path relative = target.lexically_relative(folder);
  if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") {
    throw DamagedArchiveError("member '" + member.name + "' would land outside the folder");
  }
}

void write_member(ZipMemberReader& reader, const ZipMember& member, const fs::path& target) {
  const std::unique_ptr<OutputFile> out = create_output_file(target);
  const std::optional<std::string> fault =
      reader.read(member, [&](std::string_view piece) { out->write(piece); });
  out->close();
  if (fault) throw DamagedArchiveError("member '" + member.name + "' " + *fault);
}

}  // namespace

ZipArchive::ZipArchive(const std::filesystem::path& file)
    : ZipArchive(open_random_access_file(file)) {}

ZipArchive::ZipArchive(std::unique_ptr<RandomAccessFile> file)
    : file_(std::move(file)), directory_(read_zip_directory(*file_)) {}

std::uint64_t ZipArchive::total_uncompressed_size() const {
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;
  for (const ZipMember& member : directory_.members) {
    if (member.is_folder()) continue;
    total = member.size > kMost - total ? kMost : total + member.size;
  }
  return total;
}

bool ZipArchive::has_top_level_file(std::string_view name) const {
  for (const ZipMember& member : directory_.members) {
    if (member.name == name) return true;
  }
  return false;
}

std::optional<std::string> ZipArchive::first_bad_member() const {
  ZipMemberReader reader(*file_, directory_.data_end);
  for (const ZipMember& member : directory_.members) {
    if (reader.read(member, [](std::string_view) {})) return member.name;
  }
  return std::nullopt;
}

void ZipArchive::extract_all(const std::filesystem::path& folder) const {
  ZipMemberReader reader(*file_, directory_.data_end);
  std::set<fs::path> folders_made;  // each folder is created and checked once
  for (const ZipMember& member : directory_.members) {
    const std::vector<std::string> parts = extraction_components(member.name);
    if (parts.empty()) continue;
    const std::size_t folder_parts = member.is_folder() ? parts.size() : parts.size() - 1;
    fs::path target = folder;
    for (std::size_t i = 0; i < folder_parts; ++i) {
      target /= utf8_to_path(parts[i]);
      if (folders_made.insert(target).second) create_output_folder(target);
    }
    if (member.is_folder()) continue;
    target /= utf8_to_path(parts.back());
    check_inside(folder, target, member);
    write_member(reader, member, target);
  }
}

}  // namespace damsul
