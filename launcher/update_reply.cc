/*
 * Turns the update service's reply body into an UpdateReply and derives the texts the launcher
 * shows or uses from it. parse_update_reply first bounds the nesting depth, then parses the body
 * with nlohmann::json. It reads each known key through truthy, shown, delta_entry and
 * rollout_share, and keeps the struct's defaults for absent keys. delta_from then picks one delta
 * from the parsed list. rfc3339_seconds, release_note_lines, kilobytes_rounded and
 * patch_archive_name stand alone and share no state.
 */
#include "launcher/update_reply.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "common/base/error.h"
#include "common/text/json_nesting.h"

namespace launcher {
namespace {

using nlohmann::json;

// JSON's own notion of false.
bool truthy(const json& value) {
  // Each JSON type has its own empty value. null, false, zero, the empty string and an empty
  // array, object or binary are false; everything else is true, so "no" and [0] count as true.
  switch (value.type()) {
    case json::value_t::null:
      return false;
    case json::value_t::boolean:
      return value.get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      // Integers are converted to double before the comparison, so 0, 0.0 and -0.0 all give false.
      return value.get<double>() != 0;
    case json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object:
    case json::value_t::binary:
      return !value.empty();
    case json::value_t::discarded:
      break;
  }
  return false;
}

// Text passes through unquoted. Any other value is serialised, so 3 gives "3", 12.5 gives "12.5"
// and null gives "null".
std::string shown(const json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// An entry is kept only when from and url are strings and sha256 and size are present and not
// null. sha256 and size may be any other type and go through shown, so a size of 9 becomes "9".
std::optional<ReplyDelta> delta_entry(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto from = entry.find("from"), url = entry.find("url"), sha256 = entry.find("sha256"),
             size = entry.find("size");
  if (from == entry.end() || !from->is_string() || url == entry.end() || !url->is_string() ||
      sha256 == entry.end() || sha256->is_null() || size == entry.end() || size->is_null()) {
    return std::nullopt;
  }
  return ReplyDelta{from->get<std::string>(), url->get<std::string>(), shown(*sha256),
                    shown(*size)};
}

// A share that cannot be read offers the release to nobody: a rollout was meant.
double rollout_share(const json& rollout) {
  // Anything that is not an object, such as 50 or [50], gives 0, so the release is offered to
  // nobody rather than to everyone.
  if (!rollout.is_object()) return 0;
  const auto percent = rollout.find("percent");
  // A string such as "50" is not a number here and gives 0.
  if (percent == rollout.end() || !percent->is_number()) return 0;
  const double share = percent->get<double>();
  // Values out of range, such as 101 or -1, become 0 instead of being clamped to the nearer bound;
  // 0.5 passes unchanged.
  return share >= 0 && share <= 100 ? share : 0;
}

// Tests the six ASCII white-space characters directly, so no locale is consulted.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

UpdateReply parse_update_reply(std::string_view body) {
  // The depth check runs on the raw text before json::parse. A body nested thousands deep is
  // refused before the parser sees it.
  if (damsul::json_nesting_depth(body, MOST_REPLY_NESTING) > MOST_REPLY_NESTING) {
    throw damsul::GeneralError("the reply nests deeper than " + std::to_string(MOST_REPLY_NESTING) +
                               " levels");
  }
  json reply;
  try {
    reply = json::parse(body.begin(), body.end());
  } catch (const json::exception& e) {
    // Parse failures, including invalid UTF-8 inside a string, are rethrown as GeneralError with
    // the parser's message, so callers catch one type.
    throw damsul::GeneralError(e.what());
  }
  // Valid JSON that is an array, a string or a number is refused as well.
  if (!reply.is_object()) throw damsul::GeneralError("the reply is no JSON object");
  UpdateReply parsed;
  if (const auto it = reply.find("update_available"); it != reply.end()) {
    parsed.update_available = truthy(*it);
  }
  if (const auto it = reply.find("version"); it != reply.end()) parsed.version = shown(*it);
  // A download_url of any other type leaves the default empty string, so callers see no URL rather
  // than a serialised number.
  if (const auto it = reply.find("download_url"); it != reply.end() && it->is_string()) {
    parsed.download_url = it->get<std::string>();
  }
  if (const auto it = reply.find("release_notes"); it != reply.end() && !it->is_null()) {
    parsed.release_notes = shown(*it);
  }
  if (const auto it = reply.find("sha256"); it != reply.end() && !it->is_null()) {
    parsed.sha256 = shown(*it);
  }
  if (const auto it = reply.find("size"); it != reply.end() && !it->is_null()) {
    parsed.size = shown(*it);
  }
  if (const auto it = reply.find("expires"); it != reply.end() && !it->is_null()) {
    parsed.expires = shown(*it);
  }
  if (const auto it = reply.find("install_files"); it != reply.end()) {
    parsed.install_files = truthy(*it);
  }
  // A deltas value that is not an array is ignored. Bad entries inside an array are dropped one by
  // one, and the rest of the reply is still read.
  if (const auto it = reply.find("deltas"); it != reply.end() && it->is_array()) {
    for (const json& entry : *it) {
      if (const std::optional<ReplyDelta> delta = delta_entry(entry)) {
        parsed.deltas.push_back(*delta);
      }
    }
  }
  // An absent or null rollout leaves rollout_percent empty, which means every install. Any other
  // value yields a number, possibly 0.
  if (const auto it = reply.find("rollout"); it != reply.end() && !it->is_null()) {
    parsed.rollout_percent = rollout_share(*it);
  }
  return parsed;
}

std::optional<ReplyDelta> delta_from(const UpdateReply& reply, std::string_view installed_version) {
  for (const ReplyDelta& delta : reply.deltas) {
    // The first match in the listed order wins, so later duplicates of a from value are never
    // chosen. The comparison is exact text, with no version ordering.
    if (delta.from == installed_version) return delta;
  }
  return std::nullopt;
}

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Months are shifted so the year starts in March, which puts any leap day at the year's end.
  // January and February count toward the previous year. For month 3, day 1, the day of the year
  // is (153*0+2)/5+0 = 0.
  y -= m <= 2;
  // Floor division also for negative years, so yoe stays in 0..399 and each era holds 146097 days.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// `count` digits at `at`, or nothing.
std::optional<unsigned> digits_at(std::string_view text, std::size_t at, std::size_t count) {
  // Running past the end yields nothing instead of reading out of bounds.
  if (at + count > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> rfc3339_seconds(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS, then an optional fraction, then Z or ±HH:MM.
  const auto year = digits_at(text, 0, 4), month = digits_at(text, 5, 2),
             day = digits_at(text, 8, 2), hour = digits_at(text, 11, 2),
             minute = digits_at(text, 14, 2), second = digits_at(text, 17, 2);
  // Once every digits_at has succeeded, the text holds at least 19 characters. The separator reads
  // at 4, 7, 10, 13 and 16 are therefore in range, because the || chain checks the digit fields
  // first.
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':' || *month < 1 ||
      *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  std::size_t at = 19;
  // Fraction digits are skipped and never used; a dot with no digits after it is refused.
  if (at < text.size() && text[at] == '.') {
    const std::size_t start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    // Minutes are read at at+4 first, which guarantees that text[at+3] exists before it is read.
    const auto hours = digits_at(text, at + 1, 2), minutes = digits_at(text, at + 4, 2);
    if (!hours || !minutes || text[at + 3] != ':' || *hours > 23 || *minutes > 59) {
      return std::nullopt;
    }
    // The offset is subtracted below. "18:30:00+09:00" therefore becomes 09:30 UTC, and a '-'
    // offset adds time.
    offset =
        (text[at] == '+' ? 1 : -1) * (static_cast<std::int64_t>(*hours) * 3600 + *minutes * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  // Any characters after the zone make the whole text invalid.
  if (at != text.size()) return std::nullopt;
  // A leap second 60 is counted as 59, so it stays in the same minute instead of spilling into the
  // next.
  return days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 +
         std::min(*second, 59u) - offset;
}

std::vector<std::string> release_note_lines(std::string_view notes) {
  while (!notes.empty() && is_space(notes.front())) notes.remove_prefix(1);
  while (!notes.empty() && is_space(notes.back())) notes.remove_suffix(1);
  std::vector<std::string> lines;
  if (notes.empty()) return lines;
  for (std::size_t start = 0;;) {
    // When no further line feed exists, end is npos, and substr clamps the length to the rest of
    // the text, so the last line is taken whole.
    const std::size_t end = notes.find('\n', start);
    lines.emplace_back(notes.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // With 250 lines, 100 are kept and the added line reports 150. Exactly MOST_NOTE_LINES lines
  // come back uncut.
  if (lines.size() > MOST_NOTE_LINES) {
    const std::size_t left_out = lines.size() - MOST_NOTE_LINES;
    lines.resize(MOST_NOTE_LINES);
    lines.push_back("(이하 " + std::to_string(left_out) + "줄 생략)");
  }
  return lines;
}

std::uint64_t kilobytes_rounded(std::uint64_t bytes) {
  const std::uint64_t whole = bytes / 1024;
  const std::uint64_t rest = bytes % 1024;
  // 1536 bytes is 1 whole plus 512; 1 is odd, so the result is 2. 2560 is 2 plus 512; 2 is even,
  // so the result stays 2. A remainder of 513 always rounds up.
  if (rest > 512 || (rest == 512 && whole % 2 == 1)) return whole + 1;
  return whole;
}

std::string patch_archive_name(std::string_view version) {
  std::string safe;
  // Works byte by byte, so each byte of a multi-byte UTF-8 character becomes its own '_'. Slashes,
  // backslashes and colons are replaced, so no path separator survives.
  for (const char c : version) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    safe += kept ? c : '_';
  }
  // Nothing, "." or "..": a name of its own (GCC 12 misreads an assignment here).
  if (safe.find_first_not_of('.') == std::string::npos) return "damsul_patch__.zip";
  return "damsul_patch_" + safe + ".zip";
}

}  // namespace launcher
