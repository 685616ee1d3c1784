// The download's progress on a console: one line, rewritten in place a few times
// a second while a body arrives, and cleared before anything else is printed.
//
//   다운로드 중 37% (170/461 MB, 12.3 MB/s, 남은 시간 25초)
//
// The percentage and the time left only when the archive's length is known
// ("다운로드 중 170 MB (12.3 MB/s)" otherwise); the rate and the time left once a
// redraw interval has passed. MB are 1,000,000 bytes, shown with one decimal below
// 10 MB. The rate is the bytes of the last few redraws (about two seconds) over
// their time on the injected monotonic clock, so that it follows the line's speed
// and never counts a resumed piece that was already there.
//
// Platform-free: the line goes to a TextSink, and only to one that is a console
// (TextSink::is_console, the platform's seam); for a file or a pipe nothing is
// written at all and the clock is never read, so that a redirected transcript
// stays byte for byte what it was. It never goes to a log. A console that cannot
// take the line loses it, never the download.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/clock.h"
#include "common/console/console.h"

namespace damsul::install {

/// How often the line is rewritten at most.
inline constexpr double PROGRESS_REDRAW_SECONDS = 0.25;

/// The line's text (see above). `bytes_per_second`: nothing before a rate is known.
std::string download_progress_text(std::uint64_t got, std::optional<std::uint64_t> total,
                                   std::optional<double> bytes_per_second);

/// The columns a console gives `text` (UTF-8): two for an East Asian wide
/// character such as Hangul, one for any other.
std::size_t console_columns(std::string_view text);

class DownloadProgress {
 public:
  /// Shows progress on `console` when it is one (else does nothing, ever), timed
  /// by `clock`.
  DownloadProgress(TextSink& console, MonotonicClock& clock);
  /// Clears the line.
  ~DownloadProgress();
  DownloadProgress(const DownloadProgress&) = delete;
  DownloadProgress& operator=(const DownloadProgress&) = delete;

  /// A body begins; the archive holds `got` bytes already (a resumed piece) of
  /// `total`, when that is known. Shows nothing yet.
  void begin(std::uint64_t got, std::optional<std::uint64_t> total);
  /// The archive holds `got` bytes now: rewrites the line when the last drawing
  /// (or the begin) is PROGRESS_REDRAW_SECONDS old.
  void update(std::uint64_t got);
  /// Removes the line from the console, when one is shown.
  void clear();

 private:
  void draw(const std::string& text);

  TextSink& console_;
  MonotonicClock& clock_;
  const bool active_;
  bool begun_ = false;
  std::optional<std::uint64_t> total_;
  double last_draw_ = 0;
  // The (time, bytes) of the last few redraws, oldest first: the rate's window.
  static constexpr std::size_t kSamples = 8;
  double sample_time_[kSamples] = {};
  std::uint64_t sample_got_[kSamples] = {};
  std::size_t samples_ = 0;
  std::size_t shown_columns_ = 0;  // of the line on the console; 0: none shown
};

}  // namespace damsul::install
