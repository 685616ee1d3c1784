#include "common/install/delta_manifest.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <unordered_set>

#include "common/base/error.h"
#include "common/install/install_layout.h"
#include "common/install/patch_download.h"
#include "common/install/release_names.h"
#include "common/install/version_order.h"
#include "common/text/json_nesting.h"
#include "common/text/text_case.h"
#include "common/zip/member_path_check.h"
#include "common/zip/zip_names.h"

namespace damsul::install {
namespace {

using nlohmann::json;

// An object holding arrays of objects: nothing sound nests deeper.
constexpr int kMostNesting = 4;
// A version becomes part of file names, on the server and on the user's disk.
constexpr std::size_t kMostVersionLength = 64;

[[noreturn]] void refuse(const std::string& why) {
  throw DamagedArchiveError("the delta's manifest " + why);
}

const json& field(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) refuse(std::string("has no \"") + key + "\"");
  return *found;
}

std::string text_field(const json& object, const char* key) {
  const json& value = field(object, key);
  if (!value.is_string()) refuse(std::string("has a \"") + key + "\" that is no text");
  return value.get<std::string>();
}

std::uint64_t size_field(const json& object, const char* key) {
  const json& value = field(object, key);
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > MOST_PATCH_BYTES) {
    refuse(std::string("has a \"") + key + "\" that is no size up to " +
           std::to_string(MOST_PATCH_BYTES));
  }
  return value.get<std::uint64_t>();
}

std::string sha256_field(const json& object, const char* key) {
  std::string digest = text_field(object, key);
  const bool hex =
      digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos;
  if (!hex) refuse(std::string("has a \"") + key + "\" that is no 64 lower-case hex digits");
  return digest;
}

std::string version_field(const json& object, const char* key) {
  std::string version = text_field(object, key);
  if (version.size() > kMostVersionLength || !parse_version(version)) {
    refuse(std::string("has a \"") + key + "\" that is no version");
  }
  return version;
}

// A path is taken only when extraction would make exactly it: nothing dropped,
// nothing mapped, so it cannot lead outside the folder it is joined to.
std::string path_field(const json& object, const char* key) {
  std::string path = text_field(object, key);
  std::string made;
  for (const std::string& part : extraction_components(path)) {
    if (!made.empty()) made += '/';
    made += part;
  }
  if (path.empty() || made != path) refuse("has a path that is not a plain relative path");
  return path;
}

const json& array_field(const json& object, const char* key) {
  const json& value = field(object, key);
  if (!value.is_array()) refuse(std::string("has a \"") + key + "\" that is no list");
  return value;
}

DeltaFile file_entry(const json& entry) {
  if (!entry.is_object()) refuse("lists a file that is no object");
  DeltaFile file;
  file.path = path_field(entry, "path");
  file.size = size_field(entry, "size");
  file.sha256 = sha256_field(entry, "sha256");
  if (entry.contains("base")) file.base = path_field(entry, "base");
  return file;
}

// No file lies where a folder must be, in any letter case: a file "x" and a
// file "x/y", or an empty folder "X".
void check_files_are_no_folders(const DeltaManifest& manifest) {
  std::unordered_set<std::string> folders;
  const auto add_with_parents = [&](const std::string& path, bool is_folder) {
    const std::string folded = lower_case_invariant(path);
    if (is_folder) folders.insert(folded);
    for (std::size_t slash = folded.find('/'); slash != std::string::npos;
         slash = folded.find('/', slash + 1)) {
      folders.insert(folded.substr(0, slash));
    }
  };
  for (const std::string& folder : manifest.folders) add_with_parents(folder, true);
  for (const DeltaFile& file : manifest.files) add_with_parents(file.path, false);
  for (const DeltaFile& file : manifest.files) {
    if (folders.count(lower_case_invariant(file.path))) {
      refuse("lists '" + file.path + "' as a file and as a folder");
    }
  }
}

// Depth, length and letter case as for an archive's members, folders and files
// together; files come in strictly rising order, so none is listed twice.
void check_paths(const DeltaManifest& manifest) {
  for (std::size_t i = 1; i < manifest.files.size(); ++i) {
    if (!(manifest.files[i - 1].path < manifest.files[i].path)) {
      refuse("lists its files out of order or twice: '" + manifest.files[i].path + "'");
    }
  }
  bool has_entry_script = false;
  for (const DeltaFile& file : manifest.files) has_entry_script |= file.path == ENTRY_SCRIPT;
  if (!has_entry_script) refuse(std::string("lists no ") + ENTRY_SCRIPT);
  const MemberWalk walk = [&](const std::function<void(const ZipMember&)>& visit) {
    ZipMember member;
    for (const std::string& folder : manifest.folders) {
      member.name = folder + "/";
      visit(member);
    }
    for (const DeltaFile& file : manifest.files) {
      member.name = file.path;
      visit(member);
    }
  };
  try {
    check_member_paths(walk, manifest.folders.size() + manifest.files.size());
  } catch (const DamagedArchiveError& e) {
    refuse("lists a path that cannot be made: " + e.message());
  }
  check_files_are_no_folders(manifest);
}

}  // namespace

std::uint64_t DeltaManifest::total_size() const {
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;
  for (const DeltaFile& file : files) total = file.size > kMost - total ? kMost : total + file.size;
  return total;
}

std::string delta_content_member(std::string_view sha256) {
  return std::string(DELTA_CONTENT_FOLDER) + std::string(sha256);
}

bool is_delta(const ZipArchive& archive) {
  return archive.has_top_level_file(DELTA_MANIFEST) && !archive.has_top_level_file(ENTRY_SCRIPT);
}

DeltaManifest parse_delta_manifest(std::string_view text) {
  if (json_nesting_depth(text, kMostNesting) > kMostNesting) refuse("nests too deep");
  DeltaManifest manifest;
  // Each entry of the two lists is taken as the parser completes it and left out
  // of the tree, which so holds one entry at a time, never thousands.
  std::string list;  // the top-level key whose value is being parsed
  const json::parser_callback_t take_list_entries = [&](int depth, json::parse_event_t event,
                                                        json& parsed) {
    if (depth == 1 && event == json::parse_event_t::key) list = parsed.get<std::string>();
    if (depth != 2) return true;
    if (list == "files" && event == json::parse_event_t::object_end) {
      manifest.files.push_back(file_entry(parsed));
      return false;
    }
    if (list == "folders" && event == json::parse_event_t::value && parsed.is_string()) {
      manifest.folders.push_back(path_field(json{{"path", std::move(parsed)}}, "path"));
      return false;
    }
    return true;
  };
  json root;
  try {
    root = json::parse(text.begin(), text.end(), take_list_entries);
  } catch (const json::exception&) {
    refuse("is no JSON text");
  }
  if (!root.is_object()) refuse("is no JSON object");
  const json& format = field(root, "format");
  if (!format.is_number_unsigned() || format.get<std::uint64_t>() != DELTA_FORMAT) {
    refuse("is of a format this program does not read");
  }
  manifest.from_version = version_field(root, "from");
  manifest.to_version = version_field(root, "to");
  const json& archive = field(root, "archive");
  if (!archive.is_object()) refuse("has an \"archive\" that is no object");
  manifest.archive_name = text_field(archive, "name");
  if (manifest.archive_name != release_archive_name(manifest.to_version)) {
    refuse("names another full archive than " + release_archive_name(manifest.to_version));
  }
  manifest.archive_sha256 = sha256_field(archive, "sha256");
  manifest.archive_size = size_field(archive, "size");
  // What is left in the lists is what the parser did not take: no entry.
  if (!array_field(root, "folders").empty()) refuse("lists a folder that is no text");
  if (!array_field(root, "files").empty()) refuse("lists a file that is no object");
  check_paths(manifest);
  return manifest;
}

DeltaManifest read_delta_manifest(const ZipArchive& archive) {
  const std::optional<std::string> text =
      archive.read_top_level_file(DELTA_MANIFEST, MOST_MANIFEST_BYTES);
  if (!text) throw DamagedArchiveError(std::string("the delta holds no ") + DELTA_MANIFEST);
  return parse_delta_manifest(*text);
}

}  // namespace damsul::install
