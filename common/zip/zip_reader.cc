#include "common/zip/zip_reader.h"

#include <limits>
#include <unordered_map>

#include "common/text_case.h"
#include "common/utf8.h"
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

// Deeper or longer than any app payload, and than what Windows can hold under an
// install folder: refused before anything is written.
constexpr std::size_t kMaxDepth = 64;
constexpr std::size_t kMaxPathBytes = 1024;

// Catches, before anything is written, the member paths that one build could not
// extract as the other does: too deep or too long, or two different members that
// land on one path, whether their names differ only in letter case (one file on
// Windows, two elsewhere) or only in what the name mapping replaced.
class MemberPathCheck {
 public:
  // A name of thousands of folders says nothing more than its beginning.
  static std::string shown(const std::string& name) {
    constexpr std::size_t kShown = 120;
    if (name.size() <= kShown) return name;
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut) + "...";
  }

  void add(const ZipMember& member) {
    const std::vector<std::string> parts = extraction_components(member.name);
    std::size_t bytes = 0;
    for (const std::string& part : parts) bytes += part.size() + 1;
    if (parts.size() > kMaxDepth || bytes > kMaxPathBytes) {
      throw DamagedArchiveError("member '" + shown(member.name) + "' lies too deep in folders");
    }
    std::size_t parent = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const bool file = !member.is_folder() && i + 1 == parts.size();
      std::string key = std::to_string(parent);
      key += '/';
      key += lower_case_invariant(parts[i]);
      const auto [it, added] =
          entries_.try_emplace(std::move(key), Entry{next_id_, parts[i], file ? member.name : ""});
      if (added) ++next_id_;
      const Entry& entry = it->second;
      const bool other_file = file && !entry.file_member.empty() && entry.file_member != member.name;
      if (entry.name != parts[i] || other_file) {
        throw DamagedArchiveError("member '" + shown(member.name) +
                                  "' lands on the path of another member");
      }
      parent = entry.id;
    }
  }

 private:
  struct Entry {
    std::size_t id;
    std::string name;         // the component as extracted
    std::string file_member;  // for a file: the member's stored name
  };
  // Keyed by the parent's id and the folded component: one entry per path, so
  // memory grows with the names in the directory, not with their depth.
  std::unordered_map<std::string, Entry> entries_;
  std::size_t next_id_ = 1;
};

void check_member_paths(const std::vector<ZipMember>& members) {
  MemberPathCheck check;
  for (const ZipMember& member : members) check.add(member);
}

void write_member(ZipMemberReader& reader, const ZipMember& member, const fs::path& target,
                  FileSystem& files) {
  const std::unique_ptr<OutputFile> out = files.create_output_file(target);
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

void ZipArchive::extract_all(const std::filesystem::path& folder, FileSystem& files,
                             std::string_view written_last) const {
  check_member_paths(directory_.members);
  ZipMemberReader reader(*file_, directory_.data_end);
  // The folders of the previous member, created and checked: members of one folder
  // come together, and remembering one chain keeps memory flat at any depth.
  std::vector<std::string> made;
  const auto extract = [&](const ZipMember& member, bool last) {
    const std::vector<std::string> parts = extraction_components(member.name);
    if (parts.empty()) return;
    const std::size_t folder_parts = member.is_folder() ? parts.size() : parts.size() - 1;
    std::size_t kept = 0;
    while (kept < made.size() && kept < folder_parts && made[kept] == parts[kept]) ++kept;
    made.resize(kept);
    fs::path target = folder;
    for (std::size_t i = 0; i < folder_parts; ++i) {
      target /= utf8_to_path(parts[i]);
      if (i < kept) continue;
      files.create_output_folder(target);
      made.push_back(parts[i]);
    }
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
    files.rename_no_replace(partial, target);
  };
  const auto is_last = [&](const ZipMember& member) {
    return !written_last.empty() && member.name == written_last;
  };
  for (const ZipMember& member : directory_.members) {
    if (!is_last(member)) extract(member, false);
  }
  for (const ZipMember& member : directory_.members) {
    if (is_last(member)) extract(member, true);
  }
}

}  // namespace damsul
