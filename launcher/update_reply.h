// What the update service's check says, and the texts the online check derives
// from it: pure functions, so that every rule is tested without a network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

/// A reply is a few hundred bytes; a body beyond this is refused unread.
inline constexpr std::size_t MOST_REPLY_BYTES = 1 << 20;
/// Arrays and objects inside one another, at most.
inline constexpr int MOST_REPLY_NESTING = 64;
/// Release notes beyond this many lines are cut, with one line saying how many.
inline constexpr std::size_t MOST_NOTE_LINES = 100;

/// A delta the reply lists: from the release `from` to the offered one.
struct ReplyDelta {
  std::string from;
  std::string url;
  std::string sha256;
  std::string size;  // as the reply's text of the value
};

/// The check's reply, with the defaults of absent keys.
struct UpdateReply {
  bool update_available = false;
  std::string version = "?";
  std::string download_url;
  std::string release_notes;
  /// What the archive must be, when the reply says: its SHA-256 in hexadecimal
  /// digits and its size in bytes, each as the reply's text of the value.
  std::optional<std::string> sha256;
  std::optional<std::string> size;
  /// Until when the reply may be believed (UTC, RFC 3339), when it says.
  std::optional<std::string> expires;
  /// The deltas it lists; an entry without text for `from` and `url` and a
  /// value for `sha256` and `size` is left out (the full archive serves).
  std::vector<ReplyDelta> deltas;
  /// Whether the release replaces install files (the executables, the runtime's
  /// files, the key), which only the updater can apply.
  bool install_files = false;
  /// The share of installs offered the release, in percent, when the reply limits
  /// it (`"rollout": {"percent": N, "since": …}`); nothing: every install. A
  /// `rollout` that states no number from 0 to 100 as `percent` counts as 0.
  std::optional<double> rollout_percent;
};

/// The listed delta from `installed_version`, if any.
std::optional<ReplyDelta> delta_from(const UpdateReply& reply, std::string_view installed_version);

/// Seconds since 1970-01-01T00:00:00Z of an RFC 3339 date and time
/// ("2027-01-14T18:30:00Z", "…T18:30:00.5+09:00"); nothing for any other text.
std::optional<std::int64_t> rfc3339_seconds(std::string_view text);

/// Parses the reply's body as JSON (UTF-8 whatever the headers say). Throws
/// damsul::GeneralError with the parser's message when it is no JSON, when it is
/// JSON but not an object, and when it nests deeper than MOST_REPLY_NESTING
/// (found before parsing, so no depth reaches the parser). `update_available` counts as false when
/// JSON would call it false: false, null, 0, "", [] or {}. A `version` or `release_notes` that is
/// no text is shown as JSON text (a number as its digits, null as "null"); a `download_url` that is
/// no text counts as none. `sha256` and `size` are kept as text (a number as its digits) unless
/// absent or null.
UpdateReply parse_update_reply(std::string_view body);

/// The release notes' console lines: the whole text stripped of white space at
/// both ends, split at line feeds (empty middle lines kept); nothing for notes
/// of white space only. Beyond MOST_NOTE_LINES lines, the rest is left out and
/// a last line says how many: "(이하 {n}줄 생략)".
std::vector<std::string> release_note_lines(std::string_view notes);

/// Bytes in KB, rounded to a whole number with halves to the even neighbour.
std::uint64_t kilobytes_rounded(std::uint64_t bytes);

/// "damsul_patch_{version}.zip", every character of the version outside
/// A–Z a–z 0–9 . _ - replaced by '_', and a version that is then empty or only
/// dots replaced by "_": the name never leaves the folder it is put in.
std::string patch_archive_name(std::string_view version);

}  // namespace launcher
