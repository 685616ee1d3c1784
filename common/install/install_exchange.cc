/*
 * Replaces single files of an install in steps that a crash can interrupt and a later start can
 * undo or finish. The constructor writes a manifest of each relative path and whether it had an
 * original, moves each new file beside its target under the staged suffix, and flushes. swap_files
 * then moves each original to the replaced suffix and each staged file into place. commit flushes
 * and renames the manifest to the done file, and finish removes what is left.
 * repair_install_exchange undoes when the manifest remains and only finishes when the done file
 * does.
 */
#include "common/install/install_exchange.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "common/base/error.h"
#include "common/files/tree_copy.h"
#include "common/files/tree_removal.h"
#include "common/files/whole_file.h"
#include "common/text/text_case.h"
#include "common/text/utf8.h"

namespace damsul::install {
namespace {

namespace fs = std::filesystem;

// read_manifest accepts a file only when its first line is exactly this text.
constexpr const char* kManifestHeader = "damsul install exchange 1";
// A release replaces a few dozen files; a larger manifest is none.
constexpr std::size_t kMostManifestBytes = 1 << 20;
// read_manifest refuses a manifest with more entries than this.
constexpr std::size_t kMostFiles = 10000;

// Empty parts are kept so callers can refuse them: "a//b" gives {"a", "", "b"}, "a/" gives {"a",
// ""} and "" gives {""}.
std::vector<std::string> components(std::string_view relative) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = relative.find('/', start);
    parts.emplace_back(relative.substr(start, slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

fs::path target_of(const InstallPaths& paths, const std::string& relative) {
  return paths.root() / utf8_to_path(relative);
}

fs::path with_suffix(fs::path file, const char* suffix) {
  file += suffix;
  return file;
}

// One line per file: "+ path" when the target had an original, "- path" when it did not, after the
// header line.
std::string manifest_text(const std::vector<ExchangedFile>& files) {
  std::string text = std::string(kManifestHeader) + "\n";
  for (const ExchangedFile& file : files) {
    text += (file.had_original ? "+ " : "- ") + file.relative + "\n";
  }
  return text;
}

// The manifest as written by manifest_text; nothing when it is not one, or
// names a path that no exchange could have written.
std::optional<std::vector<ExchangedFile>> read_manifest(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // Reading one byte past the bound tells an oversized file apart without reading all of it: more
  // than kMostManifestBytes bytes read means too large.
  std::string text(kMostManifestBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  // Text that is not valid UTF-8 differs from its sanitized copy and is refused.
  if (text.size() > kMostManifestBytes || sanitize_utf8(text) != text) return std::nullopt;
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kManifestHeader) return std::nullopt;
  std::vector<ExchangedFile> files;
  while (std::getline(lines, line)) {
    // Three characters at least: the marker, a space, and a path of one character or more.
    if (line.size() < 3 || (line[0] != '+' && line[0] != '-') || line[1] != ' ')
      return std::nullopt;
    ExchangedFile entry{line.substr(2), line[0] == '+'};
    // Each path passes the same check an exchange's files pass, so undo and finish act only on
    // paths an exchange could have listed.
    if (install_file_refusal(entry.relative) || files.size() == kMostFiles) return std::nullopt;
    files.push_back(std::move(entry));
  }
  return files;
}

void remove_if_there(FileSystem& fs, const fs::path& file) {
  if (fs.entry_kind(file) != EntryKind::kMissing) fs.remove_file(file);
}

// Written whole or not at all.
void write_manifest(FileSystem& fs, const fs::path& manifest,
                    const std::vector<ExchangedFile>& files) {
  // replace_whole_file goes through the ".tmp" name, which repair removes when no manifest exists.
  replace_whole_file(fs, manifest, with_suffix(manifest, ".tmp"), manifest_text(files));
}

// One file back as it was, whatever step the exchange had reached for it.
void put_back(FileSystem& fs, const InstallPaths& paths, const ExchangedFile& file) {
  // This handles every state a cut can leave. With an original: if ".old" exists, the swap reached
  // this file, so whatever sits at the target goes and ".old" returns; if not, the target is
  // untouched. Without one: a staged file still there means nothing was moved in. Running it twice
  // does no harm, since the second run finds nothing to move.
  const fs::path target = target_of(paths, file.relative);
  const fs::path old = with_suffix(target, REPLACED_SUFFIX);
  const fs::path staged = with_suffix(target, STAGED_SUFFIX);
  if (file.had_original) {
    // Without `.old` the target is still the original.
    if (fs.entry_kind(old) != EntryKind::kMissing) {
      remove_if_there(fs, target);
      fs.rename_no_replace(old, target);
    }
  } else if (fs.entry_kind(staged) == EntryKind::kMissing) {
    // Staged and then moved in: the target is the new file.
    remove_if_there(fs, target);
  }
  remove_if_there(fs, staged);
}

// The app moved aside by the swap, put back in place of the new one.
void put_back_app(FileSystem& fs, const InstallPaths& paths) {
  // An incomplete backup is left alone, and the current app stays.
  if (!is_complete_app_folder(fs, paths.backup)) return;
  if (fs.entry_kind(paths.app) != EntryKind::kMissing) {
    // The callback is handed each removal step and runs it once, with no retry.
    remove_tree_once(fs, paths.app,
                     [](const std::function<void()>& step, const fs::path&) { step(); });
  }
  fs.rename_no_replace(paths.backup, paths.app);
}

void undo_files(FileSystem& fs, const InstallPaths& paths,
                const std::vector<ExchangedFile>& files) {
  // The new files out before the old ones return, in the reverse order of the swap.
  for (auto file = files.rbegin(); file != files.rend(); ++file) put_back(fs, paths, *file);
  put_back_app(fs, paths);
  // The restored files reach the disk before the manifest is removed. Otherwise a cut could lose
  // the record while the undo is not yet durable.
  fs.flush_volume(paths.root());
  // The manifest goes last, so a cut before this point repeats the whole undo on the next start.
  fs.remove_file(paths.runtime / EXCHANGE_FILE);
  fs.flush_folder(paths.runtime);
}

// Removes what a committed exchange left; whether all of it is gone.
bool finish_files(FileSystem& fs, const InstallPaths& paths,
                  const std::vector<ExchangedFile>& files) {
  // Each leftover is tried even after another fails, so as much as possible is removed on each
  // attempt.
  bool all_gone = true;
  for (const ExchangedFile& file : files) {
    const fs::path target = target_of(paths, file.relative);
    for (const char* suffix : {REPLACED_SUFFIX, STAGED_SUFFIX}) {
      try {
        remove_if_there(fs, with_suffix(target, suffix));
      } catch (const OsError&) {
        all_gone = false;  // still in use: the next start removes it
      }
    }
  }
  // The done file stays while anything remains, so a later repair tries again.
  if (!all_gone) return false;
  try {
    fs.remove_file(paths.runtime / EXCHANGE_DONE_FILE);
  } catch (const OsError&) {
    return false;
  }
  return true;
}

// Takes a name already folded to lower case, so checks match in any letter case.
bool is_state_name(const std::string& folded) {
  return folded == "update_pending" || folded == "applied_version" || folded == "_updater.log" ||
         folded == "update.lock" || folded.starts_with("download_") ||
         folded.starts_with("install_exchange");
}

}  // namespace

// Returns the reason in Korean for refusing a path, or nullopt when it may be exchanged. The path
// must be non-empty, at most 1024 bytes and valid UTF-8. Each part must be non-empty, not "." or
// "..", free of backslash and colon, and not end in the staged or replaced suffix in any case.
// Under RUNTIME_DIR, the folder itself, any entry whose name begins with "app", and the state
// files are refused.
std::optional<std::string> install_file_refusal(std::string_view relative) {
  if (relative.empty() || relative.size() > 1024 || sanitize_utf8(relative) != relative) {
    return "잘못된 경로";
  }
  const std::vector<std::string> parts = components(relative);
  for (const std::string& part : parts) {
    if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos ||
        part.find(':') != std::string::npos) {
      return "잘못된 경로";
    }
    const std::string folded = lower_case_invariant(part);
    // Folding before the suffix check refuses a name that differs from a suffix only in letter
    // case.
    if (folded.ends_with(STAGED_SUFFIX) || folded.ends_with(REPLACED_SUFFIX)) {
      return "업데이트가 쓰는 이름(.new/.old)";
    }
  }
  if (lower_case_invariant(parts[0]) != RUNTIME_DIR) return std::nullopt;
  if (parts.size() == 1) return "런타임 폴더 자체";
  const std::string second = lower_case_invariant(parts[1]);
  // Any second part beginning with "app" in any case, for example "App2", counts as an app folder.
  if (second.starts_with("app")) return "앱 폴더";
  if (is_state_name(second)) return "설치 상태 파일";
  return std::nullopt;
}

// Walks the folder depth-first with a stack of relative prefixes and returns every regular file's
// path joined with "/". A folder that is absent or is no folder gives an empty list. Folders
// themselves are not listed, so empty ones add nothing. Any entry that is neither file nor folder,
// and any refused path, throws.
std::vector<std::string> waiting_install_files(FileSystem& fs, const fs::path& folder) {
  std::vector<std::string> found;
  if (fs.entry_kind(folder) != EntryKind::kFolder) return found;
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    const std::string prefix = pending.back();
    pending.pop_back();
    const fs::path here = prefix.empty() ? folder : folder / utf8_to_path(prefix);
    for (const fs::path& name : fs.list_folder(here)) {
      const std::string relative = (prefix.empty() ? "" : prefix + "/") + path_to_utf8(name);
      const EntryKind kind = fs.entry_kind(here / name);
      if (kind == EntryKind::kFolder) {
        pending.push_back(relative);
        continue;
      }
      if (kind != EntryKind::kFile) {
        throw DamagedArchiveError("설치 파일이 일반 파일이 아님: " + relative);
      }
      if (const auto refusal = install_file_refusal(relative)) {
        throw DamagedArchiveError("바꿀 수 없는 설치 파일(" + *refusal + "): " + relative);
      }
      found.push_back(relative);
    }
  }
  // Sorting makes the result independent of the listing order.
  std::sort(found.begin(), found.end());
  return found;
}

// Matches the "<INSTALL_FILES_DIR>/" prefix case-insensitively. Every member is visited, since the
// callback cannot stop the walk.
bool carries_install_files(const ZipArchive& archive) {
  const std::string prefix = std::string(INSTALL_FILES_DIR) + "/";
  bool found = false;
  archive.for_each_member([&](const ZipMember& member) {
    found = found || lower_case_invariant(member.name).starts_with(prefix);
  });
  return found;
}

InstallExchange::InstallExchange(FileSystem& fs, const InstallPaths& paths, const fs::path& folder,
                                 const std::vector<std::string>& relatives)
    : fs_(fs), paths_(paths) {
  // One exchange at a time: what an earlier one left is put right first.
  if (install_exchange_left(fs_, paths_)) {
    repair_install_exchange(fs_, paths_);
    // When repair leaves the earlier exchange in place, starting a new one over it is refused.
    if (install_exchange_left(fs_, paths_)) throw GeneralError("지난 설치 파일 교체가 끝나지 않음");
  }
  for (const std::string& relative : relatives) {
    // had_original is recorded before anything moves; it decides later whether put_back restores
    // ".old" or removes the target.
    files_.push_back(
        {relative, fs_.entry_kind(target_of(paths_, relative)) != EntryKind::kMissing});
  }
  // The manifest is on disk before any file is staged, so a cut while staging is undone by repair.
  write_manifest(fs_, paths_.runtime / EXCHANGE_FILE, files_);
  for (const ExchangedFile& file : files_) {
    const fs::path staged = with_suffix(target_of(paths_, file.relative), STAGED_SUFFIX);
    create_folders(fs_, staged.parent_path());
    // rename_no_replace will not overwrite, so a staged file left from before is removed first.
    remove_if_there(fs_, staged);
    // The new file is moved out of `folder`, not copied, so `folder` loses it.
    fs_.rename_no_replace(folder / utf8_to_path(file.relative), staged);
    // A replaced program stays one.
    if (file.had_original) fs_.copy_permissions(target_of(paths_, file.relative), staged);
  }
  // The staged files are flushed before swap_files begins, so the swap starts from durable files.
  fs_.flush_volume(paths_.root());
}

// A cut between the two renames leaves ".old" and ".new" with no target, which put_back resolves.
// Nothing is flushed here; commit does that.
void InstallExchange::swap_files() {
  for (const ExchangedFile& file : files_) {
    const fs::path target = target_of(paths_, file.relative);
    if (file.had_original) {
      // A leftover ".old" would block the no-replace rename, so it is removed first.
      remove_if_there(fs_, with_suffix(target, REPLACED_SUFFIX));
      fs_.rename_no_replace(target, with_suffix(target, REPLACED_SUFFIX));
    }
    fs_.rename_no_replace(with_suffix(target, STAGED_SUFFIX), target);
  }
}

void InstallExchange::commit() {
  // The new files and the new app on disk before the manifest says so.
  fs_.flush_volume(paths_.root());
  // This rename is the commit point: from here on repair finishes instead of undoing.
  fs_.rename_no_replace(paths_.runtime / EXCHANGE_FILE, paths_.runtime / EXCHANGE_DONE_FILE);
  fs_.flush_folder(paths_.runtime);
}

// finish never throws. On false the leftovers and the done file stay for the next start's repair.
bool InstallExchange::finish() {
  try {
    return finish_files(fs_, paths_, files_);
  } catch (const Error&) {
    return false;
  }
}

// Works at any point before commit, since put_back handles each file whatever step it reached.
void InstallExchange::undo() { undo_files(fs_, paths_, files_); }

// Either record counts, committed or not.
bool install_exchange_left(FileSystem& fs, const InstallPaths& paths) {
  return fs.entry_kind(paths.runtime / EXCHANGE_FILE) != EntryKind::kMissing ||
         fs.entry_kind(paths.runtime / EXCHANGE_DONE_FILE) != EntryKind::kMissing;
}

// Returns kNothing when no record exists, kUndone or kFinished when it dealt with one, and kLeft
// when a record stays. That happens when the record is unreadable, cleanup is incomplete, or any
// Error occurs.
ExchangeRepair repair_install_exchange(FileSystem& fs, const InstallPaths& paths) {
  try {
    // A committed exchange whose manifest a cut left beside it was finished
    // once already up to the rename: the done file decides.
    const fs::path done = paths.runtime / EXCHANGE_DONE_FILE;
    if (fs.entry_kind(done) != EntryKind::kMissing) {
      const auto files = read_manifest(done);
      // An unreadable done file is kept, and no file is touched.
      if (!files) return ExchangeRepair::kLeft;
      return finish_files(fs, paths, *files) ? ExchangeRepair::kFinished : ExchangeRepair::kLeft;
    }
    const fs::path manifest = paths.runtime / EXCHANGE_FILE;
    if (fs.entry_kind(manifest) == EntryKind::kMissing) {
      // A ".tmp" left by a cut while the manifest was being written names no exchange that
      // started, so it is simply removed.
      remove_if_there(fs, with_suffix(manifest, ".tmp"));
      return ExchangeRepair::kNothing;
    }
    const auto files = read_manifest(manifest);
    if (!files) return ExchangeRepair::kLeft;
    undo_files(fs, paths, *files);
    return ExchangeRepair::kUndone;
  } catch (const Error&) {
    return ExchangeRepair::kLeft;
  }
}

}  // namespace damsul::install
