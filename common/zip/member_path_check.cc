#include "common/zip/member_path_check.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/base/error.h"
#include "common/text/text_case.h"
#include "common/zip/zip_names.h"

namespace damsul {
namespace {

// Deeper or longer than any app payload, and than what Windows can hold under an
// install folder.
constexpr std::size_t kMaxDepth = 64;
constexpr std::size_t kMaxPathBytes = 1024;

// A name of thousands of folders says nothing more than its beginning.
std::string shown(const std::string& name) {
  constexpr std::size_t kShown = 120;
  if (name.size() <= kShown) return name;
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut) + "...";
}

[[noreturn]] void lands_on_another(const ZipMember& member) {
  throw DamagedArchiveError("member '" + shown(member.name) +
                            "' lands on the path of another member");
}

// FNV-1a of the folded path so far, one component more: equal folded paths give
// equal hashes (the separator keeps "ab" apart from "a/b").
std::uint64_t extended_hash(std::uint64_t hash, const std::string& folded_component) {
  constexpr std::uint64_t kPrime = 0x100000001b3;
  for (const char c : folded_component) hash = (hash ^ static_cast<unsigned char>(c)) * kPrime;
  return (hash ^ '/') * kPrime;
}
constexpr std::uint64_t kEmptyPathHash = 0xcbf29ce484222325;

// A member's path as extraction makes it: its components and how many of them
// are folders.
struct MemberPath {
  std::vector<std::string> parts;
  std::size_t folders = 0;

  explicit MemberPath(const ZipMember& member) : parts(extraction_components(member.name)) {
    folders = member.is_folder() || parts.empty() ? parts.size() : parts.size() - 1;
    std::size_t bytes = 0;
    for (const std::string& part : parts) bytes += part.size() + 1;
    if (parts.size() > kMaxDepth || bytes > kMaxPathBytes) {
      throw DamagedArchiveError("member '" + shown(member.name) + "' lies too deep in folders");
    }
  }
};

// The paths added so far, one entry per distinct path, keyed by its parent's id
// and its folded last component: memory grows with the names, not their depth.
class PathTree {
 public:
  static constexpr std::size_t kRoot = 0;

  struct Step {
    std::size_t id;  // the path's entry
    bool added;      // the path is new
    bool collides;   // spelt otherwise before, or another member's file
  };

  // `file_member`: the member whose file this path is, or null for a folder.
  Step add(std::size_t parent, const std::string& folded, const std::string& part,
           const std::string* file_member) {
    std::string key = std::to_string(parent);
    key += '/';
    key += folded;
    const auto [it, added] = entries_.try_emplace(
        std::move(key), Entry{next_id_, part, file_member ? *file_member : std::string()});
    if (added) ++next_id_;
    const Entry& entry = it->second;
    const bool other_file =
        file_member && !entry.file_member.empty() && entry.file_member != *file_member;
    return {entry.id, added, entry.name != part || other_file};
  }

 private:
  struct Entry {
    std::size_t id;
    std::string name;         // the component as extracted
    std::string file_member;  // for a file: the member's name
  };
  std::unordered_map<std::string, Entry> entries_;
  std::size_t next_id_ = 1;
};

// Calls `visit(member, path)` for every member that `walk` gives, in its order.
template <typename Visit>
void for_each_path(const MemberWalk& walk, Visit visit) {
  walk([&](const ZipMember& member) {
    const MemberPath path(member);
    if (!path.parts.empty()) visit(member, path);
  });
}

// The hashes of file paths that meet another path's hash: among files, or a folder.
std::vector<std::uint64_t> shared_hashes(std::vector<std::uint64_t> files,
                                         std::vector<std::uint64_t> folders) {
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  std::vector<std::uint64_t> shared;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const bool twice =
        (i > 0 && files[i - 1] == files[i]) || (i + 1 < files.size() && files[i + 1] == files[i]);
    if (twice || std::binary_search(folders.begin(), folders.end(), files[i])) {
      if (shared.empty() || shared.back() != files[i]) shared.push_back(files[i]);
    }
  }
  return shared;
}

// What the first walk found: the hashes of the files whose names must be
// compared, and whether folders collide.
struct FirstWalk {
  std::vector<std::uint64_t> shared;
  bool folders_collide = false;
};

// The first walk: every folder by name, every file by hash.
FirstWalk first_walk(const MemberWalk& walk, std::size_t members) {
  PathTree folders;
  std::vector<std::uint64_t> folder_hashes;
  std::vector<std::uint64_t> file_hashes;
  file_hashes.reserve(members);
  bool folders_collide = false;
  for_each_path(walk, [&](const ZipMember&, const MemberPath& path) {
    std::size_t parent = PathTree::kRoot;
    std::uint64_t hash = kEmptyPathHash;
    for (std::size_t i = 0; i < path.parts.size(); ++i) {
      const std::string folded = lower_case_invariant(path.parts[i]);
      hash = extended_hash(hash, folded);
      if (i == path.folders) {
        file_hashes.push_back(hash);
        break;
      }
      const PathTree::Step step = folders.add(parent, folded, path.parts[i], nullptr);
      folders_collide = folders_collide || step.collides;
      if (step.added) folder_hashes.push_back(hash);
      parent = step.id;
    }
  });
  return {shared_hashes(std::move(file_hashes), std::move(folder_hashes)), folders_collide};
}

// The second walk: every folder again, and by name the files whose hash is
// shared; the first member that collides is named, as in a walk over all paths.
void second_walk(const MemberWalk& walk, const std::vector<std::uint64_t>& shared) {
  PathTree paths;
  for_each_path(walk, [&](const ZipMember& member, const MemberPath& path) {
    std::size_t parent = PathTree::kRoot;
    std::uint64_t hash = kEmptyPathHash;
    for (std::size_t i = 0; i < path.parts.size(); ++i) {
      const std::string folded = lower_case_invariant(path.parts[i]);
      hash = extended_hash(hash, folded);
      const bool is_file = i == path.folders;
      if (is_file && !std::binary_search(shared.begin(), shared.end(), hash)) break;
      const PathTree::Step step =
          paths.add(parent, folded, path.parts[i], is_file ? &member.name : nullptr);
      if (step.collides) lands_on_another(member);
      parent = step.id;
    }
  });
}

}  // namespace

void check_member_paths(const MemberWalk& walk, std::size_t members) {
  const FirstWalk first = first_walk(walk, members);
  if (first.folders_collide || !first.shared.empty()) second_walk(walk, first.shared);
}

void check_member_paths(const RandomAccessFile& file, const ZipDirectory& directory) {
  const MemberWalk walk = [&](const std::function<void(const ZipMember&)>& visit) {
    ZipDirectoryReader reader(file, directory);
    for (ZipMember member; reader.next(member);) visit(member);
  };
  // The declared count only sizes a reservation: bounded by what the file holds.
  check_member_paths(walk, directory.entries);
}

}  // namespace damsul
