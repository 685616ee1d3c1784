// download() against a loopback server of the tests' own, through the real HTTP
// client (libcurl natively, WinHTTP under Wine).
#include "updater/download.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "common/base/error.h"
#include "common/base/interrupt.h"
#include "common/http/http_client.h"
#include "common/http/http_test_server.h"
#include "common/testing/zip_builder.h"
#include "common/zip/random_access_file.h"
#include "common/zip/zip_reader.h"
#include "updater/advice.h"
#include "updater/test_fixture.h"

namespace updater {
namespace {

using damsul::testing::HttpTestServer;
using damsul::testing::ZipEntry;

#ifdef _WIN32
constexpr bool kWinHttp = true;
#else
constexpr bool kWinHttp = false;
#endif

// How the advice for download's failures begins.
const char* const kIncompleteDownload = "받은 파일이 온전하지 않습니다.";
const char* const kServerUnreachable = "서버에서 파일을 받지 못했습니다.";
const char* const kGeneralAdvice = "문제가 계속되면";
// An install without a patch key: no signature is asked for.
const PatchTrust kNoKey;

std::string sound_archive() {
  std::string big(300'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  return build_zip({{.name = "main.py", .data = "print('new')\n", .deflate = true},
                    {.name = "lib/"},
                    {.name = "lib/data.bin", .data = big}});
}

// The message the ZIP reader gives for bytes that are no archive.
std::string reader_message(const std::string& bytes) {
  try {
    damsul::ZipArchive archive(damsul::memory_file(bytes));
  } catch (const damsul::DamagedArchiveError& e) {
    return e.message();
  }
  return "(accepted)";
}

class DownloadTest : public testing::UpdaterTest {
 protected:
  DownloadTest() {
    tree.folder("_internal");
    server.serve("patch.zip", archive);
    os().http = client.get();
  }
  ~DownloadTest() override { damsul::clear_interrupt(); }

  void reset() {
    console.text.clear();
    sleeper.waits.clear();
    fs::remove(dst);
  }

  /// Where the archive goes in the test's install (common/install/patch_download.h).
  fs::path kept_archive() const { return patch_keeping(tree.root()).folder / "patch.zip"; }

  const std::string archive = sound_archive();
  const std::string size = std::to_string(archive.size());
  const fs::path dst = tree.root() / "system_temp" / "patch.zip";
  /// A root without a runtime folder, where nothing can be kept: the archive goes
  /// to `dst` (and the log to the fallback log).
  const fs::path no_install = tree.folder("no_install");
  HttpTestServer server;
  std::unique_ptr<damsul::HttpClient> client = damsul::make_http_client({.timeout_seconds = 1});
};

TEST_F(DownloadTest, GoodArchiveArrivesWhateverTheWayItIsServed) {
  std::vector<std::string> paths = {
      "/file/patch.zip",
      "/chunked/patch.zip",
      "/close/patch.zip",
      "/length/%2B" + size + "/patch.zip",  // a sign: no length test
      "/length/" + size + "x/patch.zip",
      "/length/000" + size + "/patch.zip",
      "/slow/4/400/patch.zip",  // longer than the time-out in all, never silent that long
      "/redirect/302?to=/file/patch.zip",
  };
  // WinHTTP frames the body by its own reading of a length that is no number
  // (under Wine: none at all); libcurl reads to the end of the connection.
  if (!kWinHttp) paths.insert(paths.end(), {"/length/abc/patch.zip", "/length//patch.zip"});
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    reset();
    std::ofstream(dst) << "left over from an earlier attempt that was longer than this";
    DownloadedPatch got;
    EXPECT_NO_THROW(got = download(server.url(path), dst, tree.root(), kNoKey)) << console.text;
    // In the install's keep folder, which goes with it.
    EXPECT_EQ(got.archive, kept_archive());
    EXPECT_TRUE(damsul::testing::read_file(got.archive) == archive);
    got = {};
    EXPECT_FALSE(fs::exists(kept_archive().parent_path()));
    EXPECT_EQ(logged(), Lines{"다운로드 완료 (" + std::to_string(archive.size() / 1024) + " KB)"});
    EXPECT_TRUE(sleeper.waits.empty());
  }
  EXPECT_NE(damsul::testing::read_file(_log_path(tree.root())).find("다운로드 완료"),
            std::string::npos);
}

TEST_F(DownloadTest, EveryFailureIsFetchedAgainThreeTimesThenRaised) {
  const std::string half = std::to_string(archive.size() / 2);
  const std::string bad_crc = build_zip({{.name = "main.py", .data = "print('new')\n"},
                                         {.name = "lib/data.bin", .data = "payload", .crc = 1}});
  const std::string no_entry = build_zip({{.name = "app/main.py", .data = "x"}});
  const std::string bad_and_no_entry =
      build_zip({{.name = "app/main.py", .data = "x", .crc = 2}, {.name = "readme.txt"}});
  const std::string encrypted = build_zip({{.name = "main.py", .data = "x", .flags = 0x0001}});
  const std::string not_zip = "<html>maintenance</html>";
  server.serve("bad_crc.zip", bad_crc);
  server.serve("no_entry.zip", no_entry);
  server.serve("bad_and_no_entry.zip", bad_and_no_entry);
  server.serve("encrypted.zip", encrypted);
  server.serve("not_zip.zip", not_zip);
  server.serve("empty.zip", "");

  struct Case {
    std::string url;
    const char* kind;
    std::string message;  // the whole message, or with `part` a piece of it
    bool part;
    const char* advice;
  };
  const Case cases[] = {
      // The length and the content.
      {server.url("/length/" + std::to_string(archive.size() + 5) + "/patch.zip"), "Error",
       "받은 크기가 다름(" + size + "/" + std::to_string(archive.size() + 5) + ")", false,
       kIncompleteDownload},
      {server.url("/cut/patch.zip"), "Error", "받은 크기가 다름(" + half + "/" + size + ")", false,
       kIncompleteDownload},
      // Without its last chunk: libcurl tells. Wine's WinHTTP passes the first half
      // on as if it were whole, and the archive's own check catches it.
      kWinHttp
          ? Case{server.url("/chunked-cut/edge/patch.zip"), "DamagedArchiveError",
                 reader_message(archive.substr(0, archive.size() / 2)), false, kIncompleteDownload}
          : Case{server.url("/chunked-cut/edge/patch.zip"), "ConnectionError",
                 "transfer closed with outstanding read data remaining", true, kServerUnreachable},
      {server.url("/length/5/empty.zip"), "Error", "받은 크기가 다름(0/5)", false,
       kIncompleteDownload},
      {server.url("/length/0/empty.zip"), "Error", "받은 크기가 0", false, kIncompleteDownload},
      {server.url("/file/empty.zip"), "Error", "받은 크기가 0", false, kIncompleteDownload},
      {server.url("/close/empty.zip"), "Error", "받은 크기가 0", false, kIncompleteDownload},
      {server.url("/file/not_zip.zip"), "DamagedArchiveError", reader_message(not_zip), false,
       kIncompleteDownload},
      {server.url("/file/bad_crc.zip"), "DamagedArchiveError", "손상된 항목: lib/data.bin", false,
       kIncompleteDownload},
      {server.url("/file/no_entry.zip"), "DamagedArchiveError", "패치 파일 손상(main 없음)", false,
       kIncompleteDownload},
      {server.url("/file/bad_and_no_entry.zip"), "DamagedArchiveError", "손상된 항목: app/main.py",
       false, kIncompleteDownload},
      {server.url("/file/encrypted.zip"), "UnsupportedArchiveError", "", true, kGeneralAdvice},
      // The network.
      {server.url("/status/404"), "HTTPError", "HTTP Error 404: Not Found", false,
       kServerUnreachable},
      {server.url("/status/503"), "HTTPError", "HTTP Error 503: Service Unavailable", false,
       kServerUnreachable},
      {server.url("/hang"), "TimeoutError", "timed out", true, kServerUnreachable},
      {server.url("/stall/patch.zip"), "TimeoutError", "timed out", true, kServerUnreachable},
      {"http://127.0.0.1:1/patch.zip", "URLError", "", true, kServerUnreachable},
      // Addresses that are refused fail each attempt like malformed ones.
      {"http://example.com/patch.zip", "URLError", "plain http is only for this computer", true,
       kServerUnreachable},
      {server.url("/redirect/302?to=http://example.com/patch.zip"), "URLError", "redirect refused",
       true, kServerUnreachable},
      {"", "URLError", "no address given", false, kServerUnreachable},
      {"ftp://127.0.0.1/patch.zip", "URLError", "unknown url type", true, kServerUnreachable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    reset();
    try {
      download(c.url, dst, tree.root(), kNoKey);
      ADD_FAILURE() << "no error";
      continue;
    } catch (const damsul::Error& e) {
      EXPECT_EQ(e.kind(), c.kind);
      if (c.part) {
        EXPECT_NE(e.message().find(c.message), std::string::npos) << e.message();
      } else {
        EXPECT_EQ(e.message(), c.message);
      }
      EXPECT_EQ(advice(e).rfind(c.advice, 0), 0u) << advice(e);
      // The client's own words may name how long a connection took.
      const auto untimed = [](const std::string& text) {
        return std::regex_replace(text, std::regex("after [0-9]+ ms"), "after N ms");
      };
      const std::string failure = untimed(e.kind() + ": " + e.message());
      Lines retries = logged();
      for (auto& line : retries) line = untimed(line);
      EXPECT_EQ(retries,
                (Lines{"다운로드 재시도 1/3: " + failure, "다운로드 재시도 2/3: " + failure,
                       "다운로드 재시도 3/3: " + failure}));
    }
    EXPECT_EQ(sleeper.waits, (Waits{2, 4, 6}));
  }
}

// Both builds stop at the declared length: the archive is then cut short. (In
// an install that keeps nothing, so that the file stays to be looked at.)
TEST_F(DownloadTest, DeclaredLengthBelowTheBodyFails) {
  try {
    download(server.url("/length/" + std::to_string(archive.size() - 5) + "/patch.zip"), dst,
             no_install, kNoKey, 1);
    FAIL() << "no error";
  } catch (const damsul::Error& e) {
    EXPECT_EQ(e.kind(), "DamagedArchiveError");
    EXPECT_EQ(advice(e).rfind(kIncompleteDownload, 0), 0u);
  }
  EXPECT_EQ(fs::file_size(dst), archive.size() - 5);
}

// A body without end, or declared larger than the temporary folder's volume can
// take, is refused before it fills the disk.
TEST_F(DownloadTest, BodyLargerThanTheVolumeCanTakeIsRefused) {
  struct SmallVolume : damsul::ForwardingFileSystem {
    using ForwardingFileSystem::ForwardingFileSystem;
    std::uint64_t free_space(const path&) override { return 52428800 + 3 * 1048576; }
  } small_volume{files};
  use_file_system(small_volume);
  const std::string paths[] = {"/endless", "/length/4194304/patch.zip",
                               "/length/99999999999999999999999/patch.zip"};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    reset();
    try {
      download(server.url(path), dst, tree.root(), kNoKey, 1);
      ADD_FAILURE() << "no error";
    } catch (const damsul::Error& e) {
      EXPECT_EQ(e.kind(), "Error");
      EXPECT_EQ(e.message(), "받을 크기가 한도를 넘음(3MB)");
    }
    EXPECT_LE(fs::exists(dst) ? fs::file_size(dst) : 0, 3u * 1048576);
  }
}

TEST_F(DownloadTest, FailedFirstAttemptThenSuccessLogsOneRetry) {
  const DownloadedPatch got =
      download(server.url("/fail-once/a/500/patch.zip"), dst, tree.root(), kNoKey);
  EXPECT_TRUE(damsul::testing::read_file(got.archive) == archive);
  EXPECT_EQ(logged(),
            (Lines{"다운로드 재시도 1/3: HTTPError: HTTP Error 500: Internal Server Error",
                   "다운로드 완료 (" + std::to_string(archive.size() / 1024) + " KB)"}));
  EXPECT_EQ(sleeper.waits, Waits{2});
  EXPECT_EQ(server.requests(), (Lines{"/fail-once/a/500/patch.zip", "/fail-once/a/500/patch.zip"}));
}

TEST_F(DownloadTest, AttemptsFollowTries) {
  const std::string url = server.url("/status/404");
  const struct {
    int tries;
    Waits waits;
  } cases[] = {{1, {2}}, {2, {2, 4}}, {5, {2, 4, 6, 8, 10}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tries);
    reset();
    EXPECT_THROW(download(url, dst, tree.root(), kNoKey, c.tries), damsul::HttpError);
    EXPECT_EQ(sleeper.waits, c.waits);
    EXPECT_EQ(logged().back(), "다운로드 재시도 " + std::to_string(c.tries) + "/" +
                                   std::to_string(c.tries) +
                                   ": HTTPError: HTTP Error 404: Not Found");
  }
}

TEST_F(DownloadTest, NoAttemptBelowOneTry) {
  for (int tries : {0, -1}) {
    SCOPED_TRACE(tries);
    try {
      download(server.url("/file/patch.zip"), dst, tree.root(), kNoKey, tries);
      ADD_FAILURE() << "no error";
    } catch (const damsul::GeneralError& e) {
      EXPECT_EQ(e.message(), "다운로드 실패");
      EXPECT_EQ(advice(e).rfind(kServerUnreachable, 0), 0u);
    }
  }
  EXPECT_TRUE(console.text.empty());
  EXPECT_TRUE(sleeper.waits.empty());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(dst));
}

TEST_F(DownloadTest, FileThatCannotBeWrittenIsAnOsErrorOfEachAttempt) {
  EXPECT_THROW(download(server.url("/file/patch.zip"), tree.root() / "missing" / "patch.zip",
                        no_install, kNoKey),
               damsul::OsError);
  EXPECT_EQ(logged().size(), 3u);
  EXPECT_EQ(logged()[0].rfind("다운로드 재시도 1/3: OSError: ", 0), 0u) << logged()[0];
  EXPECT_EQ(sleeper.waits, (Waits{2, 4, 6}));
}

TEST_F(DownloadTest, InterruptionPassesAtOnceWithoutRetry) {
  // During a wait between attempts.
  sleeper.on_sleep = [](std::size_t) { throw damsul::Interrupted{}; };
  EXPECT_THROW(download(server.url("/status/404"), dst, tree.root(), kNoKey), damsul::Interrupted);
  EXPECT_EQ(logged().size(), 1u);
  EXPECT_EQ(server.requests().size(), 1u);

  // While the response is awaited.
  reset();
  sleeper.on_sleep = nullptr;
  damsul::request_interrupt();
  EXPECT_THROW(download(server.url("/stall/patch.zip"), dst, tree.root(), kNoKey),
               damsul::Interrupted);
  EXPECT_TRUE(console.text.empty());
  EXPECT_TRUE(sleeper.waits.empty());
}

TEST_F(DownloadTest, OverTlsWithTheTestCa) {
  HttpTestServer https(HttpTestServer::Scheme::kHttps);
  https.serve("patch.zip", archive);
  // Never trusted without being told: three refusals of the certificate.
  try {
    download(https.url("/file/patch.zip"), dst, tree.root(), kNoKey);
    FAIL() << "an untrusted certificate was accepted";
  } catch (const damsul::UrlError& e) {
    EXPECT_NE(e.message().find("[SSL]"), std::string::npos) << e.message();
    EXPECT_EQ(advice(e).rfind(kServerUnreachable, 0), 0u);
  }
  EXPECT_EQ(sleeper.waits, (Waits{2, 4, 6}));
  if (const auto missing = damsul::testing::trusted_https_missing()) GTEST_SKIP() << *missing;

  reset();
  HttpTestServer trusted(HttpTestServer::Scheme::kTrustedHttps);
  trusted.serve("patch.zip", archive);
  const auto trusting = damsul::testing::trusting_client(trusted);
  os().http = trusting.get();
  const DownloadedPatch got = download(trusted.url("/file/patch.zip"), dst, tree.root(), kNoKey);
  EXPECT_TRUE(damsul::testing::read_file(got.archive) == archive);
  EXPECT_TRUE(sleeper.waits.empty());
}

// Resuming (common/install/patch_download.h) as the updater does it, against the
// test server's /ranges/ paths: the server's own log says what each request
// asked for and what was sent.
std::vector<std::string> exchanges(const HttpTestServer& server, std::size_t expected) {
  std::vector<std::string> lines;
  for (const auto& sent : server.sent(expected)) {
    lines.push_back((sent.range.empty() ? std::string("-") : sent.range) + " -> " +
                    std::to_string(sent.status) + " " + std::to_string(sent.bytes));
  }
  server.clear_sent();
  return lines;
}

TEST_F(DownloadTest, TheNextAttemptOfARunAsksOnlyForTheRest) {
  const std::size_t cut = archive.size() * 9 / 10;
  const DownloadedPatch got = download(
      server.url("/ranges/honour/" + std::to_string(cut) + "/patch.zip"), dst, tree.root(), kNoKey);
  EXPECT_TRUE(damsul::testing::read_file(got.archive) == archive);
  EXPECT_EQ(logged(), (Lines{"다운로드 재시도 1/3: Error: 받은 크기가 다름(" + std::to_string(cut) +
                                 "/" + size + ")",
                             "다운로드 이어받기 (" + std::to_string(cut / 1024) + " KB부터)",
                             "다운로드 완료 (" + std::to_string(archive.size() / 1024) + " KB)"}));
  EXPECT_EQ(sleeper.waits, Waits{2});
  EXPECT_EQ(exchanges(server, 2),
            (Lines{"- -> 200 " + std::to_string(cut), "bytes=" + std::to_string(cut) + "- -> 206 " +
                                                          std::to_string(archive.size() - cut)}));
}

// Run 1 ends during the download (its one attempt cut off); run 2 resumes what
// run 1 kept in the install, and a piece altered between the runs fails the ZIP
// test once put together and is fetched whole.
TEST_F(DownloadTest, AnUnfinishedDownloadIsResumedByTheNextRun) {
  const std::size_t cut = archive.size() * 9 / 10;
  const std::string rest = std::to_string(archive.size() - cut);
  const struct {
    const char* name;
    bool alter;
    Lines second_run;
    Lines second_exchanges;
  } cases[] = {
      {"as it was kept",
       false,
       {"다운로드 이어받기 (" + std::to_string(cut / 1024) + " KB부터)",
        "다운로드 완료 (" + std::to_string(archive.size() / 1024) + " KB)"},
       {"bytes=" + std::to_string(cut) + "- -> 206 " + rest}},
      {"altered in between",
       true,
       {"다운로드 이어받기 (" + std::to_string(cut / 1024) + " KB부터)",
        "다운로드 완료 (" + std::to_string(archive.size() / 1024) + " KB)"},
       {"bytes=" + std::to_string(cut) + "- -> 206 " + rest, "- -> 200 " + size}},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const std::string url = server.url("/ranges/honour/" + std::to_string(cut) +
                                       "/patch.zip?run=" + std::to_string(++number));
    EXPECT_THROW(download(url, dst, tree.root(), kNoKey, 1), damsul::GeneralError);
    EXPECT_EQ(fs::file_size(kept_archive()), cut);
    if (c.alter) {
      std::fstream piece(kept_archive(), std::ios::in | std::ios::out | std::ios::binary);
      piece.seekp(static_cast<std::streamoff>(cut / 2));  // inside lib/data.bin
      piece.put(static_cast<char>(archive[cut / 2] ^ 0x5a));
    }
    exchanges(server, 1);
    reset();
    {
      const DownloadedPatch got = download(url, dst, tree.root(), kNoKey);
      EXPECT_TRUE(damsul::testing::read_file(got.archive) == archive);
    }
    EXPECT_EQ(logged(), c.second_run);
    EXPECT_EQ(exchanges(server, c.second_exchanges.size()), c.second_exchanges);
    EXPECT_FALSE(fs::exists(kept_archive().parent_path()));
  }
}

// On a console the progress line shows while the body arrives and is cleared
// before the next line; it never reaches the log.
TEST_F(DownloadTest, ProgressShowsOnAConsoleAndIsClearedBeforeTheNextLine) {
  console.console = true;
  // The injected clock moves on at every reading: the line is drawn every few pieces.
  damsul::testing::FakeMonotonicClock stepping;
  stepping.step = 0.1;
  os().monotonic = &stepping;
  std::string data(1'000'000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7919 % 251);
  server.serve("big.zip", build_zip({{.name = "main.py", .data = "print('new')\n"},
                                     {.name = "data.bin", .data = data}}));
  download(server.url("/ranges/honour/-/big.zip"), dst, tree.root(), kNoKey);
  os().monotonic = &damsul::real_monotonic_clock();
  const std::string& text = console.text;
  const std::size_t shown = text.find("\r다운로드 중 ");
  ASSERT_NE(shown, std::string::npos) << text;
  EXPECT_NE(text.find("/1.0 MB, ", shown), std::string::npos) << text;
  const std::size_t done = text.find("  다운로드 완료 (");
  ASSERT_NE(done, std::string::npos) << text;
  // The last thing before the line (and its time stamp) is the clearing: back to
  // the start, spaces, back to the start.
  const std::string before = text.substr(0, done - 8);
  ASSERT_TRUE(before.ends_with(" \r")) << text;
  const std::size_t start = before.rfind('\r', before.size() - 2);
  ASSERT_NE(start, std::string::npos);
  EXPECT_EQ(before.substr(start + 1, before.size() - 2 - start).find_first_not_of(' '),
            std::string::npos)
      << text;
  EXPECT_EQ(damsul::testing::read_file(_log_path(tree.root())).find("다운로드 중 "),
            std::string::npos);
  EXPECT_EQ(damsul::testing::read_file(_log_path(tree.root())).find('\r' + std::string("다")),
            std::string::npos);
}

}  // namespace
}  // namespace updater
