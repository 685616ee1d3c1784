// Resuming a patch archive within a run and across runs, against the loopback
// test server's /ranges/ paths (natively libcurl, under Wine WinHTTP): what each
// request asked for and what the server sent (its own log), the archive at the
// end, and the outcome.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "common/base/error.h"
#include "common/crypto/sha256.h"
#include "common/crypto/test_signer.h"
#include "common/http/http_test_server.h"
#include "common/install/install_layout.h"
#include "common/install/patch_download.h"
#include "common/testing/fakes.h"
#include "common/testing/temp_tree.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace damsul::install {
namespace {

namespace fs = std::filesystem;
using testing::HttpTestServer;
using testing::read_file;

// kSize matches the 1000000 in every expected message. kNow and kDay are wall-clock seconds passed
// through PatchKeeping, never read from a real clock.
constexpr std::uint64_t kSize = 1'000'000;
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kNow = 1'800'000'000;

// A fixed seed gives the same bytes on every run, so the archive and its digest are stable. Seeds
// 8 and 9 give contents that differ from the archive's.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// One exchange as "{Range or -} -> {status} {bytes sent}".
std::string describe(const HttpTestServer::Sent& sent) {
  // "-" stands for a request that carried no Range header.
  return (sent.range.empty() ? std::string("-") : sent.range) + " -> " +
         std::to_string(sent.status) + " " + std::to_string(sent.bytes);
}

class PatchResumeTest : public ::testing::Test {
 protected:
  // The path segments after /ranges/ pick the server's behaviour and where it cuts the body: a
  // number cuts once, a comma list cuts in turn, and "-" sends the whole file, as the cases below
  // show. install/_internal is there so kept_download_folder has a runtime folder to go in.
  PatchResumeTest() {
    server.serve("patch.zip", archive);
    tree.folder("install/_internal");
    tree.folder("work");
  }

  // Every request states the size and SHA-256, so each proof checks both. on_resume records each
  // offset a response continued from.
  PatchFetch request(const std::string& path) {
    return {.client = *client,
            .url = server.url(path),
            .user_agent = "test",
            .expected_size = kSize,
            .expected_sha256 = hex(sha256(archive)),
            .key = key,
            .clock = clock,
            .progress = nullptr,
            .on_resume = [this](std::uint64_t from) { resumed_from.push_back(from); }};
  }

  /// Up to `tries` attempts of one run, as the updater makes them: each
  /// outcome, "ok" (", resumed" when put together from pieces) or the failure.
  std::vector<std::string> run(PatchDownload& download, int tries) {
    std::vector<std::string> outcomes;
    // Like the updater's retries, each loop goes to the next attempt only after a failure. The
    // first success checks that the file and digest equal the archive, then stops.
    for (int attempt = 1; attempt <= tries; ++attempt) {
      try {
        const FetchedPatch fetched = download.attempt();
        outcomes.push_back(fetched.resumed ? "ok, resumed" : "ok");
        EXPECT_TRUE(read_file(download.archive()) == archive) << "the archive differs";
        EXPECT_EQ(hex(fetched.digest), hex(sha256(archive)));
        return outcomes;
      } catch (const Error& e) {
        outcomes.push_back(e.kind() + ": " + e.message());
      }
    }
    return outcomes;
  }

  // Takes the server's log for the given number of exchanges and clears it, so the next case or
  // run starts from an empty log.
  std::vector<std::string> exchanges(std::size_t expected) {
    std::vector<std::string> lines;
    for (const auto& sent : server.sent(expected)) lines.push_back(describe(sent));
    server.clear_sent();
    return lines;
  }

  PatchKeeping keeping(std::int64_t now = kNow) const {
    // The keep folder is derived from tree/install. now defaults to kNow, the wall-clock time the
    // first run records as the archive's start.
    return {kept_download_folder(InstallPaths::of_root(tree / "install"), "1000"), now};
  }
  fs::path kept_folder() const { return keeping().folder; }
  fs::path work_file() const { return tree / "work" / "patch.zip"; }

  const std::string archive = random_bytes(kSize, 7);
  testing::TempTree tree;
  testing::FakeMonotonicClock clock;
  HttpTestServer server;
  std::unique_ptr<HttpClient> client = make_http_client({.timeout_seconds = 5});
  std::optional<UpdateKey> key;
  std::vector<std::uint64_t> resumed_from;
};

TEST_F(PatchResumeTest, WithinARunTheRestIsAskedForAndOnlyAnExactRestAppended) {
  // The first attempt of a cut case fails on length: 600000 of the 1000000 declared bytes.
  const std::string cut = "받은 크기가 다름(600000/1000000)";
  const std::string cut_error = "Error: " + cut;
  const struct {
    const char* name;
    std::string path;
    // "?" because when a 206 is refused, how many bytes the server managed to send depends on its
    // socket, not on the client.
    std::vector<std::string> exchanges;  // "?" for the bytes: the server's socket decides
    std::vector<std::string> outcomes;
  } cases[] = {
      {"cut, ETag honoured: the rest appended",
       "/ranges/honour/600000/patch.zip",
       {"- -> 200 600000", "bytes=600000- -> 206 400000"},
       {cut_error, "ok, resumed"}},
      {"cut, only Last-Modified, honoured",
       "/ranges/lastmod/600000/patch.zip",
       {"- -> 200 600000", "bytes=600000- -> 206 400000"},
       {cut_error, "ok, resumed"}},
      {"cut twice, resumed twice",
       "/ranges/honour/300000,300000/patch.zip",
       {"- -> 200 300000", "bytes=300000- -> 206 300000", "bytes=600000- -> 206 400000"},
       {"Error: 받은 크기가 다름(300000/1000000)", cut_error, "ok, resumed"}},
      {"no validator: no range asked for",
       "/ranges/none/600000/patch.zip",
       {"- -> 200 600000", "- -> 200 1000000"},
       {cut_error, "ok"}},
      {"Range ignored: the 200 taken from its first byte",
       "/ranges/ignore/600000/patch.zip",
       {"- -> 200 600000", "bytes=600000- -> 200 1000000"},
       {cut_error, "ok"}},
      {"the ETag changed: If-Range fails, the whole file",
       "/ranges/newtag/600000/patch.zip",
       {"- -> 200 600000", "bytes=600000- -> 200 1000000"},
       {cut_error, "ok"}},
      {"416: the whole file asked for at once",
       "/ranges/416/600000/patch.zip",
       {"- -> 200 600000", "bytes=600000- -> 416 0", "- -> 200 1000000"},
       {cut_error, "ok"}},
      {"a range that starts elsewhere: refused, the whole file",
       "/ranges/badstart/600000/patch.zip",
       {"- -> 200 600000", "bytes=600000- -> 206 ?", "- -> 200 1000000"},
       {cut_error, "ok"}},
      {"a range of another total: refused, the whole file",
       "/ranges/badtotal/600000/patch.zip",
       {"- -> 200 600000", "bytes=600000- -> 206 ?", "- -> 200 1000000"},
       {cut_error, "ok"}},
      {"a range whose length disagrees: refused, the whole file",
       "/ranges/badlength/600000/patch.zip",
       {"- -> 200 600000", "bytes=600000- -> 206 ?", "- -> 200 1000000"},
       {cut_error, "ok"}},
      {"not cut", "/ranges/honour/-/patch.zip", {"- -> 200 1000000"}, {"ok"}},
  };
  std::printf("%-58s | %-72s | %s\n", "case", "requests: Range -> status, bytes sent", "attempts");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PatchFetch fetch = request(c.path);
    std::vector<std::string> outcomes;
    {
      // No keeping here: resuming happens only within this download. The scope closes the download
      // before the server's log is read.
      PatchDownload download(real_file_system(), fetch, work_file());
      outcomes = run(download, 3);
    }
    std::vector<std::string> sent = exchanges(c.exchanges.size());
    std::string shown;
    for (const std::string& line : sent) shown += (shown.empty() ? "" : "; ") + line;
    std::string tried;
    for (const std::string& line : outcomes) tried += (tried.empty() ? "" : "; ") + line;
    std::printf("%-58s | %-72s | %s\n", c.name, shown.c_str(), tried.c_str());
    ASSERT_EQ(sent.size(), c.exchanges.size()) << shown;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      const std::string& expected = c.exchanges[i];
      if (expected.ends_with(" ?")) {
        // The prefix keeps everything up to the space before "?", so the Range and the 206 status
        // must still match.
        EXPECT_TRUE(sent[i].starts_with(expected.substr(0, expected.size() - 1))) << sent[i];
      } else {
        EXPECT_EQ(sent[i], expected);
      }
    }
    EXPECT_EQ(outcomes, c.outcomes);
  }
}

// A server that says the file is the same (its ETag) when it is not: the archive
// put together fails its digest, and is fetched whole once at once.
TEST_F(PatchResumeTest, APiecedArchiveThatFailsItsProofIsFetchedWholeOnce) {
  // The first attempt is cut after 600000 bytes of a different file. The second is answered with a
  // 206 that continues it with the real archive's rest. The pieced file fails its digest and is
  // fetched whole in the same attempt. fetched.resumed is false because the proof that passed
  // followed that whole fetch, and on_resume fired once.
  const std::string first = random_bytes(kSize, 8);
  server.serve("patch.zip", first);
  const PatchFetch fetch = request("/ranges/honour/600000/patch.zip");
  PatchDownload download(real_file_system(), fetch, work_file());
  EXPECT_THROW(download.attempt(), GeneralError);
  server.serve("patch.zip", archive);
  const FetchedPatch fetched = download.attempt();
  EXPECT_FALSE(fetched.resumed);
  EXPECT_TRUE(read_file(download.archive()) == archive);
  EXPECT_EQ(exchanges(3),
            (std::vector<std::string>{"- -> 200 600000", "bytes=600000- -> 206 400000",
                                      "- -> 200 1000000"}));
  EXPECT_EQ(resumed_from, std::vector<std::uint64_t>{600000});
}

// Run 1 stops during the download; run 2 of the same install resumes it.
TEST_F(PatchResumeTest, AnUnfinishedArchiveIsKeptForTheNextRunAndResumed) {
  const PatchFetch fetch = request("/ranges/honour/600000/patch.zip");
  {
    // With keeping, the archive goes into the keep folder, so the work file is never created.
    PatchDownload first_run(real_file_system(), fetch, work_file(), keeping());
    EXPECT_TRUE(first_run.keeping());
    EXPECT_EQ(first_run.archive(), kept_folder() / "patch.zip");
    EXPECT_THROW(first_run.attempt(), GeneralError);
  }
  EXPECT_EQ(fs::file_size(kept_folder() / "patch.zip"), 600000u);
  // The description holds the address, both validators the server sent, the declared total and the
  // start time from PatchKeeping.
  EXPECT_EQ(read_file(kept_folder() / "patch.zip.keep"),
            "damsul kept download 1\nurl " + fetch.url +
                "\netag \"v1\"\nlast-modified Tue, 15 Dec 2026 10:00:00 GMT\ntotal 1000000\n"
                "since " +
                std::to_string(kNow) + "\n");
#ifndef _WIN32
  struct stat info = {};
  ASSERT_EQ(::lstat(kept_folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, ::geteuid());
#endif
  EXPECT_FALSE(fs::exists(work_file()));
  {
    // Six days later is still under KEPT_DAYS, so the piece is resumed from 600000.
    PatchDownload second_run(real_file_system(), fetch, work_file(), keeping(kNow + 6 * kDay));
    const FetchedPatch fetched = second_run.attempt();
    EXPECT_TRUE(fetched.resumed);
    EXPECT_TRUE(read_file(second_run.archive()) == archive);
  }
  EXPECT_EQ(exchanges(2),
            (std::vector<std::string>{"- -> 200 600000", "bytes=600000- -> 206 400000"}));
  EXPECT_EQ(resumed_from, std::vector<std::uint64_t>{600000});
  // After a whole archive, the destructor removes the keep folder.
  EXPECT_FALSE(fs::exists(kept_folder())) << "a whole archive is never kept";
}

// Whatever makes the kept piece useless discards it before anything is asked for
// (or, for a changed file, the server's 200 does); a piece altered in place is
// resumed, fails the proof and is fetched whole once.
TEST_F(PatchResumeTest, AKeptPieceIsDiscardedWhenItCannotBeTrusted) {
  // Each case cuts a first run at 600000, changes something, then runs again. Only an altered byte
  // gets past the checks made before any request. It is resumed, fails the digest, and is fetched
  // whole. A timestamp exactly seven days later, and one two days earlier than the recorded start,
  // are both discarded. An extra "total" line, a missing description, or a piece already as long
  // as the whole also lead straight to a whole fetch.
  const std::string cut_path = "/ranges/honour/600000/patch.zip";
  const struct {
    const char* name;
    std::function<void()> between_runs;
    std::string second_path;
    std::int64_t now;
    std::vector<std::string> second_exchanges;
    bool resumed;
  } cases[] = {
      {"a byte of the piece altered: resumed, then fetched whole",
       [&] {
         std::fstream piece(kept_folder() / "patch.zip",
                            std::ios::in | std::ios::out | std::ios::binary);
         piece.seekp(1234);
         piece.put('\x5a' ^ archive[1234]);
       },
       cut_path,
       kNow,
       {"bytes=600000- -> 206 400000", "- -> 200 1000000"},
       false},
      {"7 days old", [] {}, cut_path, kNow + 7 * kDay, {"- -> 200 1000000"}, false},
      {"from a clock two days ahead",
       [] {},
       cut_path,
       kNow - 2 * kDay,
       {"- -> 200 1000000"},
       false},
      {"another address", [] {}, "/ranges/honour/-/patch.zip", kNow, {"- -> 200 1000000"}, false},
      {"the description altered",
       [&] { std::ofstream(kept_folder() / "patch.zip.keep", std::ios::app) << "total 5\n"; },
       cut_path,
       kNow,
       {"- -> 200 1000000"},
       false},
      {"the description gone",
       [&] { fs::remove(kept_folder() / "patch.zip.keep"); },
       cut_path,
       kNow,
       {"- -> 200 1000000"},
       false},
      {"the piece as long as the whole",
       [&] { std::ofstream(kept_folder() / "patch.zip", std::ios::binary) << archive; },
       cut_path,
       kNow,
       {"- -> 200 1000000"},
       false},
      {"the server's file changed meanwhile",
       [&] {},
       "/ranges/newtag/600000/patch.zip",
       kNow,
       {"bytes=600000- -> 200 1000000"},
       false},
      {"nothing altered", [] {}, cut_path, kNow + kDay, {"bytes=600000- -> 206 400000"}, true},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(kept_folder());
    resumed_from.clear();
    // A path of the case's own: the server counts the requests of each path.
    const std::string query = "?case=" + std::to_string(++number);
    // The first run's path: the newtag case's own, so that its ETag is "v1" then.
    const bool newtag = c.second_path.find("newtag") != std::string::npos;
    // In the newtag case the first run uses that case's own path, so its first response carries
    // the ETag "v1" that the second run's request must not match.
    const PatchFetch first = request((newtag ? c.second_path : cut_path) + query);
    {
      PatchDownload first_run(real_file_system(), first, work_file(), keeping());
      EXPECT_THROW(first_run.attempt(), GeneralError);
    }
    // Drops the first run's single exchange from the log, so only the second run's exchanges are
    // compared.
    exchanges(1);
    c.between_runs();
    const PatchFetch second = request(c.second_path + query);
    {
      PatchDownload second_run(real_file_system(), second, work_file(), keeping(c.now));
      const FetchedPatch fetched = second_run.attempt();
      EXPECT_EQ(fetched.resumed, c.resumed);
      EXPECT_TRUE(read_file(second_run.archive()) == archive);
    }
    EXPECT_EQ(exchanges(c.second_exchanges.size()), c.second_exchanges);
    // Whichever way the archive became whole, the keep folder is gone afterwards.
    EXPECT_FALSE(fs::exists(kept_folder()));
  }
}

// With the install's key and no stated digest, the signature decides: a kept
// piece altered between runs makes the put-together archive fail it, and the
// archive is fetched whole once.
TEST_F(PatchResumeTest, WithAKeyTheSignatureDecidesAPiecedArchive) {
  // With no stated digest, the signature is the only proof besides the length. So the altered byte
  // at 4321 is caught by the signature.
  key = UpdateKey::from_pem(testing::test_key().public_pem);
  server.serve("patch.zip.sig", testing::sign(testing::test_key(), archive));
  PatchFetch fetch = request("/ranges/honour/600000/patch.zip");
  fetch.expected_sha256.reset();
  {
    PatchDownload first_run(real_file_system(), fetch, work_file(), keeping());
    EXPECT_THROW(first_run.attempt(), GeneralError);
  }
  {
    std::fstream piece(kept_folder() / "patch.zip",
                       std::ios::in | std::ios::out | std::ios::binary);
    piece.seekp(4321);
    piece.put(static_cast<char>(archive[4321] ^ 0x5a));
  }
  {
    PatchDownload second_run(real_file_system(), fetch, work_file(), keeping());
    const FetchedPatch fetched = second_run.attempt();
    EXPECT_FALSE(fetched.resumed);
    EXPECT_TRUE(read_file(second_run.archive()) == archive);
  }
  std::vector<std::string> archive_exchanges;
  // Of the five exchanges, the two on .sig paths are signature fetches and are filtered out. The
  // three left show the cut, the resumed rest and the whole fetch after the failed proof.
  for (const auto& sent : server.sent(5)) {
    if (!sent.path.ends_with(".sig")) archive_exchanges.push_back(describe(sent));
  }
  EXPECT_EQ(archive_exchanges,
            (std::vector<std::string>{"- -> 200 600000", "bytes=600000- -> 206 400000",
                                      "- -> 200 1000000"}));
}

TEST_F(PatchResumeTest, NothingIsKeptWithoutAValidator) {
  // The "none" path sends no ETag or Last-Modified, so the cut piece is not kept.
  const PatchFetch fetch = request("/ranges/none/600000/patch.zip");
  {
    PatchDownload first_run(real_file_system(), fetch, work_file(), keeping());
    EXPECT_THROW(first_run.attempt(), GeneralError);
  }
  EXPECT_FALSE(fs::exists(kept_folder()));
}

// A keep folder that is not this account's, and cannot be removed, is never
// used: the run goes to its work folder.
TEST_F(PatchResumeTest, AnotherAccountsFolderIsNeverUsed) {
  // Reports the keep folder as another account's and refuses to remove it. The constructor can
  // then neither use the folder nor clear it, so the download falls back to the work file.
  struct OtherAccounts : ForwardingFileSystem {
    using ForwardingFileSystem::ForwardingFileSystem;
    bool owned_by_this_user(const path& p) override {
      return p != folder && ForwardingFileSystem::owned_by_this_user(p);
    }
    void remove_tree(const path& top, const TreeStepRunner&) override {
      throw OsError("remove", EACCES, 5, "denied", {top});
    }
    fs::path folder;
  } files(real_file_system());
  files.folder = kept_folder();
  tree.file(fs::relative(kept_folder() / "patch.zip", tree.root()).string(),
            archive.substr(0, 600000));
  // A whole-file path: the 600000-byte piece already sitting in the folder is never resumed, and
  // it stays untouched.
  const PatchFetch fetch = request("/ranges/honour/-/patch.zip");
  {
    PatchDownload download(files, fetch, work_file(), keeping());
    EXPECT_FALSE(download.keeping());
    EXPECT_EQ(download.archive(), work_file());
    download.attempt();
    EXPECT_TRUE(read_file(work_file()) == archive);
  }
  EXPECT_EQ(exchanges(1), std::vector<std::string>{"- -> 200 1000000"});
  EXPECT_EQ(fs::file_size(kept_folder() / "patch.zip"), 600000u) << "left alone";
}

#ifndef _WIN32
TEST_F(PatchResumeTest, ALinkAtTheFoldersNameIsRemovedNeverFollowed) {
  // A directory link is placed at the keep folder's name, pointing at a folder that holds a piece.
  const fs::path elsewhere = tree.folder("elsewhere");
  tree.file("elsewhere/patch.zip", archive.substr(0, 600000));
  fs::create_directory_symlink(elsewhere, kept_folder());
  const PatchFetch fetch = request("/ranges/honour/-/patch.zip");
  {
    PatchDownload download(real_file_system(), fetch, work_file(), keeping());
    // keeping() stays true: the link itself is removed and a real folder is used. The target's
    // piece stays at 600000 bytes, and after the whole archive nothing remains at the name.
    EXPECT_TRUE(download.keeping());
    download.attempt();
  }
  EXPECT_EQ(fs::file_size(elsewhere / "patch.zip"), 600000u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(kept_folder())));
}

// A second account on the same computer (uid 65534 through setpriv, the tests
// running as root) can neither read nor list a kept archive; when the runtime
// folder lets it write, what it plants under the keep folder's name is not
// this account's and is discarded, the archive fetched whole.
TEST_F(PatchResumeTest, ASecondAccountCanNeitherReadNorPlantAKeptArchive) {
  // Needs root to switch to uid 65534 through setpriv; otherwise the test is skipped.
  if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs root and setpriv to act as a second account (uid 65534)";
  }
  // Lets other accounts traverse and list every folder from install/_internal up to the temporary
  // root. That way, only the keep folder's own mode stands between the second account and the
  // piece.
  for (fs::path p = tree / "install/_internal"; p != tree.root().parent_path();
       p = p.parent_path()) {
    fs::permissions(p, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
  }
  const std::string other = "setpriv --reuid=65534 --regid=65534 --clear-groups -- sh -c ";
  const PatchFetch fetch = request("/ranges/honour/600000/patch.zip");
  {
    PatchDownload first_run(real_file_system(), fetch, work_file(), keeping());
    EXPECT_THROW(first_run.attempt(), GeneralError);
  }
  const std::string piece = (kept_folder() / "patch.zip").string();
  // Both fail for the second account because the keep folder is owner-only.
  EXPECT_NE(std::system((other + "'cat " + piece + " >/dev/null 2>&1'").c_str()), 0);
  EXPECT_NE(std::system((other + "'ls " + kept_folder().string() + " >/dev/null 2>&1'").c_str()),
            0);

  // A runtime folder that every account may write: the other one plants a
  // folder of its own, with a piece of another file and a description that
  // would have it resumed.
  fs::remove_all(kept_folder());
  // Makes the runtime folder writable by every account, so the second account can create the keep
  // folder's name itself.
  fs::permissions(tree / "install/_internal", fs::perms::all);
  const std::string evil = random_bytes(600000, 9);
  tree.file("evil.part", evil);
  fs::permissions(tree / "evil.part", fs::perms::others_read, fs::perm_options::add);
  // Matches the first run's address, ETag "v1" and total, so only the folder's and files' owner
  // differ from a description that could be resumed.
  const std::string meta = "damsul kept download 1\nurl " + fetch.url +
                           "\netag \"v1\"\ntotal 1000000\nsince " + std::to_string(kNow) + "\n";
  tree.file("evil.keep", meta);
  fs::permissions(tree / "evil.keep", fs::perms::others_read, fs::perm_options::add);
  const std::string plant = "mkdir -m 755 " + kept_folder().string() + " && cp " +
                            (tree / "evil.part").string() + " " + piece + " && cp " +
                            (tree / "evil.keep").string() + " " + kept_folder().string() +
                            "/patch.zip.keep";
  // The folder, piece and description are created as uid 65534, so they are not this account's.
  ASSERT_EQ(std::system((other + "'" + plant + "'").c_str()), 0);
  // Drops the first run's exchange before the second run.
  exchanges(1);
  {
    // The planted folder is discarded, and a folder of this account's with mode 0700 takes its
    // place, as lstat shows. The archive is fetched whole in one exchange and not resumed.
    PatchDownload second_run(real_file_system(), fetch, work_file(), keeping());
    EXPECT_TRUE(second_run.keeping());
    const FetchedPatch fetched = second_run.attempt();
    EXPECT_FALSE(fetched.resumed);
    EXPECT_TRUE(read_file(second_run.archive()) == archive);
    struct stat info = {};
    ASSERT_EQ(::lstat(kept_folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
  EXPECT_EQ(exchanges(1), std::vector<std::string>{"- -> 200 1000000"});
}
#endif

}  // namespace
}  // namespace damsul::install
