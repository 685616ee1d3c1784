/*
 * Formats and draws a one-line download progress. download_progress_text builds the line from the
 * bytes held, an optional total and an optional rate, and console_columns measures it in console
 * columns by decoding UTF-8. DownloadProgress keeps a window of up to eight (time, bytes) samples
 * to derive the rate, and rewrites the line in place with carriage returns. begin must come before
 * update. clear, also run by the destructor, blanks the line and ends the body, so a later begin
 * starts afresh.
 */
#include "common/install/download_progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace damsul::install {
namespace {

constexpr double kMegabyte = 1e6;

// Both forms truncate rather than round. Coarse: 170,400,000 bytes give "170". Fine: 1,250,000
// bytes give tenths 12, which is "1.2".
std::string megabytes(std::uint64_t bytes, bool fine) {
  if (!fine) return std::to_string(bytes / 1'000'000);
  const std::uint64_t tenths = bytes / 100'000;
  // Appended one by one: GCC 12 misreads "." + std::to_string(n) as an overlapping copy.
  std::string text = std::to_string(tenths / 10);
  text += '.';
  text += static_cast<char>('0' + tenths % 10);
  return text;
}

// ceil makes any fraction left count as a whole second. 361 s gives "6분 1초"; 7517 s gives 2 hours
// and 125 % 60 = 5 minutes, with the seconds dropped.
std::string time_left(double seconds) {
  const auto whole = static_cast<std::uint64_t>(std::ceil(seconds));
  if (whole < 60) return std::to_string(whole) + "초";
  if (whole < 3600) {
    return std::to_string(whole / 60) + "분 " + std::to_string(whole % 60) + "초";
  }
  return std::to_string(whole / 3600) + "시간 " + std::to_string(whole / 60 % 60) + "분";
}

// The code point that starts at `text[at]`, and its length; a byte that starts no
// valid sequence counts as one column on its own.
char32_t code_point(std::string_view text, std::size_t at, std::size_t* length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t size = lead < 0x80       ? 1
                     : lead >> 5 == 6  ? 2
                     : lead >> 4 == 14 ? 3
                     : lead >> 3 == 30 ? 4
                                       : 1;
  // A sequence that would run past the end falls back to its lead byte alone.
  if (at + size > text.size()) size = 1;
  char32_t value = size == 1 ? lead : lead & (0x7f >> size);
  for (std::size_t i = 1; i < size; ++i) value = value << 6 | (byte(at + i) & 0x3f);
  *length = size;
  return value;
}

// Only these ranges count as wide, among them Hangul Jamo, the CJK blocks, Hangul syllables
// (0xAC00 to 0xD7A3) and fullwidth forms; every other code point takes one column.
bool is_wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0x303e) ||
         (c >= 0x3041 && c <= 0x33ff) || (c >= 0x3400 && c <= 0x4dbf) ||
         (c >= 0x4e00 && c <= 0x9fff) || (c >= 0xa960 && c <= 0xa97f) ||
         (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xf900 && c <= 0xfaff) ||
         (c >= 0xfe30 && c <= 0xfe4f) || (c >= 0xff00 && c <= 0xff60) ||
         (c >= 0xffe0 && c <= 0xffe6) || (c >= 0x20000 && c <= 0x3fffd);
}

}  // namespace

std::string download_progress_text(std::uint64_t got, std::optional<std::uint64_t> total,
                                   std::optional<double> bytes_per_second) {
  // A zero or negative rate counts as unknown, which also keeps the time-left division from
  // dividing by zero.
  const bool rate_known = bytes_per_second && *bytes_per_second > 0;
  char rate[32] = "";
  if (rate_known) std::snprintf(rate, sizeof rate, "%.1f MB/s", *bytes_per_second / kMegabyte);
  if (!total) {
    // With no total, tenths are shown only below 10 MB of bytes held.
    std::string text = "다운로드 중 " + megabytes(got, got < 10 * kMegabyte) + " MB";
    if (rate_known) text += std::string(" (") + rate + ")";
    return text;
  }
  const std::uint64_t whole = *total;
  // Clamping to the total keeps the percentage at or below 100 and keeps `whole - part` from
  // wrapping.
  const std::uint64_t part = std::min(got, whole);
  // The percentage truncates: 170.4 of 461 MB is 36.96%, shown as 36. An empty total counts as
  // 100%.
  const auto percent = whole == 0 ? 100 : static_cast<int>(static_cast<double>(part) * 100 / whole);
  // One precision, chosen by the total, serves both numbers, so 1.25 of 3.4 MB shows "1.2/3.4".
  const bool fine = whole < 10 * kMegabyte;
  std::string text = "다운로드 중 " + std::to_string(percent) + "% (" + megabytes(part, fine) +
                     "/" + megabytes(whole, fine) + " MB";
  if (rate_known) {
    // Time left is the remaining bytes over the rate: (461e6 - 170.4e6) / 12.3e6 = 23.6 s, shown
    // as "24초".
    text += std::string(", ") + rate + ", 남은 시간 " +
            time_left(static_cast<double>(whole - part) / *bytes_per_second);
  }
  return text + ")";
}

std::size_t console_columns(std::string_view text) {
  std::size_t columns = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    // A wide code point counts 2 and anything else 1; code_point sets `length`, which is how the
    // loop steps over multi-byte sequences.
    columns += is_wide(code_point(text, at, &length)) ? 2 : 1;
    at += length;
  }
  return columns;
}

DownloadProgress::DownloadProgress(TextSink& console, MonotonicClock& clock)
    : console_(console), clock_(clock), active_(console.is_console()) {}

DownloadProgress::~DownloadProgress() { clear(); }

// The first sample holds the bytes already there, so a resumed piece is the rate's baseline and
// never counts as downloaded.
void DownloadProgress::begin(std::uint64_t got, std::optional<std::uint64_t> total) {
  if (!active_) return;
  begun_ = true;
  total_ = total;
  last_draw_ = clock_.seconds();
  samples_ = 1;
  sample_time_[0] = last_draw_;
  sample_got_[0] = got;
}

void DownloadProgress::update(std::uint64_t got) {
  if (!active_ || !begun_) return;
  const double now = clock_.seconds();
  // Updates sooner than the redraw interval neither draw nor add a sample.
  if (now - last_draw_ < PROGRESS_REDRAW_SECONDS) return;
  last_draw_ = now;
  // When the window is full the oldest sample is dropped by shifting. At 0.25 s per redraw, eight
  // samples span 1.75 s.
  if (samples_ == kSamples) {
    for (std::size_t i = 1; i < kSamples; ++i) {
      sample_time_[i - 1] = sample_time_[i];
      sample_got_[i - 1] = sample_got_[i];
    }
    --samples_;
  }
  sample_time_[samples_] = now;
  sample_got_[samples_] = got;
  ++samples_;
  std::optional<double> rate;
  const double span = now - sample_time_[0];
  // The rate is taken over the whole window. A `got` below the oldest sample gives no rate instead
  // of an unsigned wrap.
  if (span > 0 && got >= sample_got_[0]) rate = static_cast<double>(got - sample_got_[0]) / span;
  // The first update already has two samples (begin's and its own), so its line carries a rate.
  draw(download_progress_text(got, total_, rate));
}

void DownloadProgress::clear() {
  // begun_ is reset even when nothing is shown, so updates are ignored until the next begin.
  begun_ = false;
  if (shown_columns_ == 0) return;
  // Gives "\r", then shown_columns_ spaces, then "\r", which leaves the cursor at the start of an
  // empty line.
  std::string blank(shown_columns_ + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  write_quietly(console_, blank);
  shown_columns_ = 0;
}

void DownloadProgress::draw(const std::string& text) {
  const std::size_t columns = console_columns(text);
  // A shorter line covers what is left of the longer one before it.
  const std::size_t padding = shown_columns_ > columns ? shown_columns_ - columns : 0;
  std::string line = "\r";
  line += text;
  line.append(padding, ' ');
  write_quietly(console_, line);
  // Once a shorter line is padded it still fills the widest width, so the maximum since the last
  // clear is kept.
  shown_columns_ = std::max(columns, shown_columns_);
}

}  // namespace damsul::install
