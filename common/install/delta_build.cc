#include "common/install/delta_build.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/base/interrupt.h"
#include "common/crypto/sha256.h"
#include "common/files/folder_chain.h"
#include "common/text/utf8.h"
#include "common/zip/random_access_file.h"
#include "common/zip/zip_names.h"

namespace damsul::install {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyChunk = 256 * 1024;

// The path of a manifest's path below `folder`; the manifest's paths are exactly
// what extraction makes of them (delta_manifest.h).
fs::path below(const fs::path& folder, const std::string& relative) {
  fs::path joined = folder;
  for (const std::string& part : extraction_components(relative)) joined /= utf8_to_path(part);
  return joined;
}

// Content members by name, each with the indices of the files that take it.
using ContentUses = std::unordered_map<std::string, std::vector<std::size_t>>;

ContentUses content_uses(const DeltaManifest& manifest) {
  ContentUses uses;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    if (!manifest.files[i].base) uses[delta_content_member(manifest.files[i].sha256)].push_back(i);
  }
  return uses;
}

// Every member is the manifest or a content that a file takes; every content
// taken is there, once.
void match_members(const ZipArchive& delta, const ContentUses& uses) {
  std::unordered_set<std::string> seen;
  delta.for_each_member([&](const ZipMember& member) {
    if (member.name == DELTA_MANIFEST) return;
    if (uses.count(member.name) == 0 || !seen.insert(member.name).second) {
      throw DamagedArchiveError("the delta's member '" + member.name +
                                "' is no content its manifest takes");
    }
  });
  if (seen.size() != uses.size()) {
    for (const auto& [name, files] : uses) {
      if (seen.count(name) == 0)
        throw DamagedArchiveError("the delta lacks its member '" + name + "'");
    }
  }
}

// The base file of `relative`, reached through real folders only.
class BaseFiles {
 public:
  BaseFiles(FileSystem& files, const fs::path& base) : files_(files), base_(base) {}

  fs::path checked(const std::string& relative) {
    fs::path at = base_;
    std::size_t start = 0;
    for (std::size_t slash; (slash = relative.find('/', start)) != std::string::npos;
         start = slash + 1) {
      at /= utf8_to_path(relative.substr(start, slash - start));
      const std::string folder = relative.substr(0, slash);
      if (real_folders_.count(folder)) continue;
      if (files_.entry_kind(at) != EntryKind::kFolder)
        mismatch(relative, "실제 폴더 안에 있지 않음");
      real_folders_.insert(folder);
    }
    at /= utf8_to_path(relative.substr(start));
    if (files_.entry_kind(at) != EntryKind::kFile) mismatch(relative, "없거나 일반 파일이 아님");
    return at;
  }

  [[noreturn]] static void mismatch(const std::string& relative, const std::string& why) {
    throw DeltaBaseMismatch("설치된 앱의 " + relative + ": " + why);
  }

 private:
  FileSystem& files_;
  const fs::path& base_;
  std::unordered_set<std::string> real_folders_;
};

// Copies the base file, hashing it on the way; its bytes must be the manifest's.
void copy_base_file(BaseFiles& bases, const DeltaFile& file, const fs::path& target,
                    FileSystem& files) {
  std::unique_ptr<RandomAccessFile> in;
  try {
    in = open_random_access_file(bases.checked(*file.base));
  } catch (const OsError& e) {
    BaseFiles::mismatch(*file.base, "열 수 없음(" + e.message() + ")");
  }
  if (in->size() != file.size) BaseFiles::mismatch(*file.base, "크기가 다름");
  const std::unique_ptr<OutputFile> out = files.create_output_file(target);
  Sha256 digest;
  std::vector<char> chunk(kCopyChunk);
  for (std::uint64_t offset = 0; offset < file.size;) {
    throw_if_interrupted();
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), file.size - offset));
    const std::size_t got = in->read_at(offset, chunk.data(), wanted);
    if (got == 0) BaseFiles::mismatch(*file.base, "읽는 중에 짧아짐");
    const std::string_view piece(chunk.data(), got);
    digest.update(piece);
    out->write(piece);
    offset += got;
  }
  out->close();
  if (hex(digest.finish()) != file.sha256) BaseFiles::mismatch(*file.base, "내용이 다름");
}

// Streams one content member into every file that takes it, hashing it once.
void extract_content(ZipMemberReader& reader, const ZipMember& member,
                     const std::vector<std::size_t>& takers, const DeltaManifest& manifest,
                     const fs::path& target, FileSystem& files) {
  const DeltaFile& first = manifest.files[takers.front()];
  const auto wrong = [&] {
    return DamagedArchiveError("the delta's member '" + member.name +
                               "' is not the content its manifest names");
  };
  if (member.size != first.size) throw wrong();
  std::vector<std::unique_ptr<OutputFile>> outs;
  for (const std::size_t i : takers) {
    outs.push_back(files.create_output_file(below(target, manifest.files[i].path)));
  }
  Sha256 digest;
  const std::optional<std::string> fault = reader.read(member, [&](std::string_view piece) {
    digest.update(piece);
    for (const auto& out : outs) out->write(piece);
  });
  for (const auto& out : outs) out->close();
  if (fault) throw DamagedArchiveError("member '" + member.name + "' " + *fault);
  if (hex(digest.finish()) != first.sha256) throw wrong();
}

}  // namespace

void build_from_delta(FileSystem& files, const ZipArchive& delta, const DeltaManifest& manifest,
                      const fs::path& base, const fs::path& target) {
  const ContentUses uses = content_uses(manifest);
  match_members(delta, uses);
  if (!files.list_folder(target).empty()) {
    throw OsError::with_message(
        EEXIST, "the folder to build the app in is not empty: " + path_to_utf8(target));
  }
  // Files come in the order of their paths, so a chain of folders serves them all.
  FolderChain folders(files, target);
  for (const std::string& folder : manifest.folders) {
    const std::vector<std::string> parts = extraction_components(folder);
    folders.make(parts, parts.size());
  }
  for (const DeltaFile& file : manifest.files) {
    const std::vector<std::string> parts = extraction_components(file.path);
    folders.make(parts, parts.size() - 1);
  }
  BaseFiles bases(files, base);
  for (const DeltaFile& file : manifest.files) {
    if (file.base) copy_base_file(bases, file, below(target, file.path), files);
  }
  const std::unique_ptr<ZipMemberReader> reader = delta.member_reader();
  delta.for_each_member([&](const ZipMember& member) {
    const auto taken = uses.find(member.name);
    if (taken != uses.end())
      extract_content(*reader, member, taken->second, manifest, target, files);
  });
}

}  // namespace damsul::install
