/*
 * Tests the progress line's text for known and unknown totals and rates, and the column count of
 * Hangul. It then runs DownloadProgress on a capturing sink and a fake monotonic clock. Those
 * tests cover redraw throttling, a rate window that leaves out resumed bytes, padding after a
 * shorter line, and complete silence on a sink that is no console.
 */
#include "common/install/download_progress.h"

#include <gtest/gtest.h>

#include "common/testing/fakes.h"

namespace damsul::install {
namespace {

TEST(DownloadProgressTest, TheLineSaysWhatIsKnown) {
  const struct {
    const char* name;
    std::uint64_t got;
    std::optional<std::uint64_t> total;
    std::optional<double> rate;
    const char* text;
  } cases[] = {
      {"the issue's example", 170'400'000, 461'000'000, 12.3e6,
       "다운로드 중 36% (170/461 MB, 12.3 MB/s, 남은 시간 24초)"},
      {"no rate yet", 170'000'000, 461'000'000, std::nullopt, "다운로드 중 36% (170/461 MB)"},
      {"a rate of nothing is none", 0, 461'000'000, 0.0, "다운로드 중 0% (0/461 MB)"},
      {"minutes left", 100'000'000, 461'000'000, 1e6,
       "다운로드 중 21% (100/461 MB, 1.0 MB/s, 남은 시간 6분 1초)"},
      {"hours left", 10'000'000, 461'000'000, 60e3,
       "다운로드 중 2% (10/461 MB, 0.1 MB/s, 남은 시간 2시간 5분)"},
      {"small archives in tenths", 1'250'000, 3'400'000, 2e6,
       "다운로드 중 36% (1.2/3.4 MB, 2.0 MB/s, 남은 시간 2초)"},
      {"complete", 461'000'000, 461'000'000, 10e6,
       "다운로드 중 100% (461/461 MB, 10.0 MB/s, 남은 시간 0초)"},
      {"no length", 170'000'000, std::nullopt, 12.34e6, "다운로드 중 170 MB (12.3 MB/s)"},
      {"no length, small, no rate", 900'000, std::nullopt, std::nullopt, "다운로드 중 0.9 MB"},
      {"an empty archive", 0, 0, std::nullopt, "다운로드 중 100% (0.0/0.0 MB)"},
  };
  // Two traced cases: "hours left" has 451 MB left at 60 kB/s, which is 7516.7 s, so ceil gives
  // 7517 and "2시간 5분". "complete" has nothing left and shows "0초".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(download_progress_text(c.got, c.total, c.rate), c.text);
  }
}

TEST(DownloadProgressTest, HangulTakesTwoColumns) {
  EXPECT_EQ(console_columns("abc"), 3u);
  // Five Hangul syllables at two columns each, plus one space.
  EXPECT_EQ(console_columns("다운로드 중"), 11u);
  // The line holds ten Hangul syllables, each three bytes in UTF-8 but two columns, so the columns
  // are the byte length less ten.
  EXPECT_EQ(console_columns("다운로드 중 37% (170/461 MB, 12.3 MB/s, 남은 시간 25초)"),
            std::string_view("다운로드 중 37% (170/461 MB, 12.3 MB/s, 남은 시간 25초)").size() -
                10 * 3 + 10 * 2);
  // 0xFF matches no lead pattern, so it counts as one byte and one column.
  EXPECT_EQ(console_columns("\xff"), 1u);  // a stray byte: one column
}

class ProgressOnAConsoleTest : public ::testing::Test {
 protected:
  // The sink only counts as a console with this flag set; without it DownloadProgress stays
  // silent.
  ProgressOnAConsoleTest() { console.console = true; }
  testing::CapturingSink console;
  testing::FakeMonotonicClock clock;
};

TEST_F(ProgressOnAConsoleTest, RewrittenAFewTimesASecondThenCleared) {
  {
    DownloadProgress progress(console, clock);
    // 32 pieces of 62.5 ms take 2 s. Redraws come every 0.25 s, so every fourth piece draws, and
    // the last draw holds all 4 MB.
    progress.begin(0, 4'000'000);
    for (int piece = 1; piece <= 32; ++piece) {
      clock.now += 0.0625;  // 125 kB every 62.5 ms: 2 MB/s
      progress.update(piece * 125'000);
    }
    EXPECT_EQ(console.text.find('\n'), std::string::npos);
    // 2 s of pieces at most four times a second: eight lines, each from the start.
    std::size_t lines = 0;
    // Each draw begins with exactly one "\r", so counting them counts the lines.
    for (std::size_t at = 0; (at = console.text.find('\r', at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 8u);
    // The final rate comes from a full window: the begin's sample is dropped, leaving 3.5 MB over
    // 1.75 s, which is 2 MB/s.
    EXPECT_TRUE(console.text.ends_with("\r다운로드 중 100% (4.0/4.0 MB, 2.0 MB/s, 남은 시간 0초)"))
        << console.text;
    console.text.clear();
  }
  // The destructor clears the line: spaces over its columns, the cursor back at its start.
  const std::size_t columns =
      console_columns("다운로드 중 100% (4.0/4.0 MB, 2.0 MB/s, 남은 시간 0초)");
  std::string blank(columns + 2, ' ');  // (built so: GCC 12 misreads "\r" + a string)
  blank.front() = blank.back() = '\r';
  // The text was emptied inside the scope, so only the destructor's blanking remains.
  EXPECT_EQ(console.text, blank);
}

TEST_F(ProgressOnAConsoleTest, TheRateLeavesOutAResumedPieceAndFollowsTheLine) {
  DownloadProgress progress(console, clock);
  // The 400 MB already held become the rate's baseline.
  progress.begin(400'000'000, 461'000'000);  // 400 MB kept from an earlier run
  clock.now += 0.25;
  // Only 1 MB is new over 0.25 s: 60 MB left at 4 MB/s gives 15 s.
  progress.update(401'000'000);  // 4 MB/s, not 1.6 GB/s
  EXPECT_TRUE(console.text.ends_with("(401/461 MB, 4.0 MB/s, 남은 시간 15초)")) << console.text;
  // After more than eight slower updates the 4 MB/s sample has left the window, so the rate is 1
  // MB/s alone: 55 MB left gives 55 s.
  for (int i = 0; i < 20; ++i) {
    clock.now += 0.25;
    progress.update(401'000'000 + (i + 1) * 250'000);  // slower now: 1 MB/s
  }
  EXPECT_TRUE(console.text.ends_with("(406/461 MB, 1.0 MB/s, 남은 시간 55초)")) << console.text;
}

TEST_F(ProgressOnAConsoleTest, AShorterLineCoversTheLongerOne) {
  DownloadProgress progress(console, clock);
  progress.begin(0, 461'000'000);
  clock.now += 0.25;
  // 361 MB left at 400 MB/s is 0.9 s, which ceil shows as "1초".
  progress.update(100'000'000);  // 400 MB/s: 1초
  // substr(1) skips the leading "\r" so only the text is measured.
  const std::size_t first = console_columns(console.text.substr(1));
  progress.clear();
  console.text.clear();
  progress.begin(0, std::nullopt);
  clock.now += 0.25;
  progress.update(1'000);
  // clear reset the shown width, so this line has no trailing spaces. 1,000 bytes in 0.25 s is 4
  // kB/s, shown as "0.0 MB/s".
  EXPECT_EQ(console.text, "\r다운로드 중 0.0 MB (0.0 MB/s)") << "a cleared line leaves no padding";
  progress.clear();
  console.text.clear();
  progress.begin(0, 461'000'000);
  clock.now += 0.25;
  progress.update(100'000'000);  // 400.0 MB/s
  clock.now += 0.25;
  // 4.5 MB over the window's 0.5 s is 9 MB/s. The line is shorter and gets padded up to the width
  // of the first.
  progress.update(4'500'000);  // 9.0 MB/s over the two: fewer digits
  const std::string last = console.text.substr(console.text.rfind('\r') + 1);
  EXPECT_EQ(console_columns(last), first) << last;
}

TEST(DownloadProgressTest, NothingAtAllWhereTheOutputIsNoConsole) {
  testing::CapturingSink redirected;  // a file or a pipe
  testing::FakeMonotonicClock clock;
  // A clock that advances on each reading would show any reading as a changed `now`.
  clock.step = 1;  // would move on at every reading
  {
    DownloadProgress progress(redirected, clock);
    progress.begin(0, 1000);
    for (int i = 0; i < 100; ++i) progress.update(i * 10);
    progress.clear();
  }
  EXPECT_EQ(redirected.text, "");
  // `now` still holds its starting value, so no reading happened at all.
  EXPECT_EQ(clock.now, 1000) << "the clock is never read";
}

}  // namespace
}  // namespace damsul::install
