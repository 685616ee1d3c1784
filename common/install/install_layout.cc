/*
 * Derives every path of an install from its app folder or root, and gives the small helpers both
 * programs share. These helpers tell whether a folder holds the app, read the version from the
 * settings file, load the update key against the pinned one, name a per-account download folder
 * and the install lock, and find an unused name beside a taken one.
 */
#include "common/install/install_layout.h"

#include <fstream>
#include <iterator>
#include <regex>

#include "common/install/pinned_key.h"
#include "common/process/named_lock.h"
#include "common/text/utf8.h"

namespace damsul::install {
namespace {

namespace fs = std::filesystem;

// Both programs name one install's lock alike; the Windows mutex lives in the
// session's namespace.
constexpr const char* kLockPrefix = "Local\\DamsulUpdater_";
// A settings module is a few lines; more is not read.
constexpr std::size_t kMostConfigBytes = 1 << 20;
// Bounds free_name_beside() to the candidates `.1` through `.999`.
constexpr int kMostAsideNames = 1000;

// Returns at most kMostConfigBytes of the file; gcount trims the buffer to a shorter file's
// length, and a file that cannot be opened or read gives nothing.
std::optional<std::string> read_start_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMostConfigBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// Drops any domain up to the last backslash, then percent-encodes each byte outside 0-9, A-Z, a-z,
// '.', '_' and '-', so "CORP\\jo ann" becomes "jo%20ann". An empty name becomes "%", which no
// encoded name can equal, because a real '%' encodes as "%25".
std::string escaped_user(std::string_view user) {
  const std::size_t domain_end = user.rfind('\\');
  if (domain_end != std::string_view::npos) user.remove_prefix(domain_end + 1);
  std::string name;
  for (const char c : user) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       c == '.' || c == '_' || c == '-';
    if (plain) {
      name += c;
    } else {
      static const char kDigits[] = "0123456789ABCDEF";
      const auto byte = static_cast<unsigned char>(c);
      name += '%';
      name += kDigits[byte >> 4];
      name += kDigits[byte & 15];
    }
  }
  return name.empty() ? "%" : name;
}

}  // namespace

// The runtime folder is the app's parent, and the other folders and files are its children. The
// exception is check_backup, which is the app's own path with a suffix appended.
InstallPaths InstallPaths::around_app(const fs::path& app_dir) {
  InstallPaths paths;
  paths.runtime = app_dir.parent_path();
  paths.app = app_dir;
  paths.work = paths.runtime / WORK_DIR;
  paths.backup = paths.runtime / BACKUP_DIR;
  paths.pending = paths.runtime / PENDING_DIR;
  paths.marker = paths.runtime / PENDING_MARKER;
  paths.check_backup = app_dir;
  paths.check_backup += CHECK_BACKUP_SUFFIX;
  paths.key_file = paths.runtime / UPDATE_KEY_FILE;
  return paths;
}

InstallPaths InstallPaths::of_root(const fs::path& root) {
  return around_app(root / RUNTIME_DIR / APP_DIR);
}

bool has_app(FileSystem& fs, const fs::path& folder) { return fs.exists(folder / ENTRY_SCRIPT); }

bool is_complete_app_folder(FileSystem& fs, const fs::path& folder) {
  return fs.entry_kind(folder) == EntryKind::kFolder && has_app(fs, folder);
}

// Takes the first single-quoted 'version' entry, so "'version': '2.1.0'" gives "2.1.0"; with no
// match the result is UNKNOWN_VERSION.
std::string version_in_config(std::string_view config_text) {
  static const std::regex entry(R"('version'\s*:\s*'([^']+)')");
  std::match_results<std::string_view::const_iterator> found;
  if (std::regex_search(config_text.begin(), config_text.end(), found, entry)) {
    return found[1].str();
  }
  return UNKNOWN_VERSION;
}

std::string app_version(const fs::path& app_dir) {
  const std::optional<std::string> text = read_start_of(app_dir / CONFIG_FILE);
  // Text that does not decode has no version, whatever it seems to say.
  if (!text || sanitize_utf8(*text) != *text) return UNKNOWN_VERSION;
  return version_in_config(*text);
}

std::string_view pinned_key_pem() { return settings::PINNED_UPDATE_KEY_PEM; }

// With no pinned key, the key file alone decides and may give none. Otherwise the pinned key is
// returned even when the file is missing, and a file key whose DER differs throws.
std::optional<UpdateKey> load_install_key(FileSystem& fs, const InstallPaths& paths,
                                          std::string_view pinned_pem) {
  std::optional<UpdateKey> file_key = load_update_key(fs, paths.key_file);
  if (pinned_pem.empty()) return file_key;
  UpdateKey pinned = UpdateKey::from_pem(pinned_pem);
  if (file_key && file_key->der() != pinned.der()) {
    throw UpdateKeyError(KeyFault::kNotThePinnedKey, file_key->id(), paths.key_file);
  }
  return pinned;
}

std::filesystem::path kept_download_folder(const InstallPaths& paths, std::string_view user) {
  return paths.runtime / utf8_to_path(KEPT_FOLDER_PREFIX + escaped_user(user));
}

std::string install_lock_name(const fs::path& root) { return folder_lock_name(kLockPrefix, root); }

// If `taken` and `taken.1` both exist, this returns `taken.2`; a free `taken` is returned as it
// is.
fs::path free_name_beside(FileSystem& fs, const fs::path& taken) {
  if (fs.entry_kind(taken) == EntryKind::kMissing) return taken;
  for (int n = 1; n < kMostAsideNames; ++n) {
    // Two appends: GCC 12 misreads "." + std::to_string(n) as an overlapping copy.
    fs::path candidate = taken;
    candidate += ".";
    candidate += std::to_string(n);
    if (fs.entry_kind(candidate) == EntryKind::kMissing) return candidate;
  }
  // Any later rename to it fails rather than replace what is there.
  return taken;
}

}  // namespace damsul::install
