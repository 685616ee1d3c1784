/*
 * Exercises fetch_patch against a scripted HTTP client, with a file system whose free space each
 * test sets, and also covers how the private work folder is named and how long it lasts. The
 * fixture's fetch() builds a PatchFetch from the fixture's client, clock and optional key. It runs
 * one fetch into tree/patch.zip and turns the outcome into one string, so each case compares a
 * single line. written() then bounds how much reached the file. Tests set client.answers before
 * each fetch, and the bound table removes the file between cases, since fetch_patch is given a new
 * file.
 */
#include "common/install/patch_download.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "common/base/error.h"
#include "common/crypto/sha256.h"
#include "common/crypto/test_signer.h"
#include "common/install/patch_work_folder.h"
#include "common/process/process_snapshot.h"
#include "common/testing/fakes.h"
#include "common/testing/scripted_http_client.h"
#include "common/testing/temp_tree.h"

namespace damsul::install {
namespace {

namespace fs = std::filesystem;

using Answer = testing::ScriptedAnswer;

// Free space as a test says, the rest real.
class SpaceFileSystem : public ForwardingFileSystem {
 public:
  SpaceFileSystem() : ForwardingFileSystem(real_file_system()) {}
  // Only free_space is overridden; every other call reaches the real file system through
  // ForwardingFileSystem.
  std::uint64_t free_space(const path&) override { return free; }
  // The default of 1 TiB keeps the volume's room from being the bound, except in cases that lower
  // it.
  std::uint64_t free = std::uint64_t{1} << 40;
};

// client.answers is keyed by these exact strings; kSignature is the archive's address with ".sig",
// the address the signature is expected to be fetched from.
constexpr const char* kArchive = "http://127.0.0.1:1/app-2.0.zip";
constexpr const char* kSignature = "http://127.0.0.1:1/app-2.0.zip.sig";

class PatchDownloadTest : public ::testing::Test {
 protected:
  // The outcome as "ok {size}" or "{kind}: {message}", and what the file holds.
  std::string fetch(std::optional<std::uint64_t> expected_size = std::nullopt,
                    std::optional<std::string> expected_sha256 = std::nullopt) {
    // Positional initialisation leaves progress null and on_resume empty, so there is no progress
    // line and no resume callback.
    const PatchFetch request{client, kArchive, "test", expected_size, expected_sha256, key, clock};
    try {
      // Only Error is caught; anything else escapes and fails the test.
      return "ok " + std::to_string(fetch_patch(fs, request, file()).size);
    } catch (const Error& e) {
      return e.kind() + ": " + e.message();
    }
  }
  fs::path file() const { return tree / "patch.zip"; }
  // Returns 0 when no file exists, so a case refused before its first byte passes whether or not
  // the file was created.
  std::uintmax_t written() const { return fs::exists(file()) ? fs::file_size(file()) : 0; }

  testing::TempTree tree;
  testing::FakeMonotonicClock clock;
  // The client is given the fake clock's time, so an answer's seconds_per_piece moves the clock
  // that the body's allowance is measured against.
  testing::ScriptedHttpClient client{&clock.now};
  SpaceFileSystem fs;
  // Empty by default: no signature is asked for unless a test sets a key.
  std::optional<UpdateKey> key;
};

// The trickle case shows the allowance: 120 s plus 607/32768 s for a stated 607 bytes. At one byte
// per 10 s, about 12 bytes arrive before the timeout. The steady case sends 100 bytes per 10 s,
// which gives 1000 bytes in 100 s and stays within 120 s plus 1000/32768 s. With no size at all,
// free space of 50 MiB plus 3 MiB leaves a 3 MiB bound, and a declared 4000000 exceeds that bound
// before any byte is written.
TEST_F(PatchDownloadTest, EveryBodyStopsAtItsFirstBound) {
  const std::string archive(1000, 'z');
  const struct {
    const char* name;
    Answer answer;
    std::optional<std::uint64_t> expected_size;
    std::uint64_t free;
    std::string outcome;
    std::uintmax_t most_written;
  } cases[] = {
      {"whole", {.body = archive}, 1000, 1ull << 40, "ok 1000", 1000},
      {"declared length beyond the stated size: refused before a byte",
       {.body = std::string(200000, 'z')},
       607,
       1ull << 40,
       "Error: 받은 크기가 다름(200000/607)",
       0},
      {"no length, body past the stated size",
       {.body = std::string(5000, 'z'), .declare_length = false, .piece = 100},
       607,
       1ull << 40,
       "Error: 받은 크기가 다름(700/607)",
       607},
      {"endless body past the stated size",
       {.body = archive, .declare_length = false, .piece = 256, .endless = true},
       4096,
       1ull << 40,
       "Error: 받은 크기가 다름(4256/4096)",
       4096},
      {"endless body without any size: the volume's room less 50 MiB",
       {.body = std::string(1 << 16, 'z'), .declare_length = false, .endless = true},
       std::nullopt,
       ROOM_TO_SPARE + (3 << 20),
       "Error: 받을 크기가 한도를 넘음(3MB)",
       3 << 20},
      {"declared length beyond the room: refused before a byte",
       {.body = archive, .declared = "4000000"},
       std::nullopt,
       ROOM_TO_SPARE + (3 << 20),
       "Error: 받을 크기가 한도를 넘음(3MB)",
       0},
      {"cut short of its declared length",
       {.body = archive, .declared = "1500"},
       std::nullopt,
       1ull << 40,
       "Error: 받은 크기가 다름(1000/1500)",
       1000},
      {"shorter than the stated size",
       {.body = archive, .declare_length = false},
       1200,
       1ull << 40,
       "Error: 받은 크기가 다름(1000/1200)",
       1000},
      {"empty", {.body = ""}, std::nullopt, 1ull << 40, "Error: 받은 크기가 0", 0},
      {"trickled a byte every 10 s: stopped at 120 s and a bit",
       {.body = std::string(607, 'z'), .piece = 1, .seconds_per_piece = 10},
       607,
       1ull << 40,
       "TimeoutError: the body took longer than 120 s",
       12},
      {"slow but steady within its allowance",
       {.body = archive, .piece = 100, .seconds_per_piece = 10},
       1000,
       1ull << 40,
       "ok 1000",
       1000},
  };
  // Each case starts from no file and sets its own answer and free space.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file());
    client.answers = {{kArchive, c.answer}};
    fs.free = c.free;
    EXPECT_EQ(fetch(c.expected_size), c.outcome);
    // An upper bound, not an exact size: a refused or timed-out body may leave fewer bytes than
    // the bound.
    EXPECT_LE(written(), c.most_written);
  }
}

TEST_F(PatchDownloadTest, TheStatedDigestMustMatch) {
  const std::string archive = "PK archive bytes";
  client.answers = {{kArchive, {.body = archive}}};
  const std::string digest = hex(sha256(archive));
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // "PK archive bytes" is 16 bytes; the digest is accepted in lower- and upper-case hexadecimal.
  EXPECT_EQ(fetch(std::nullopt, digest), "ok 16");
  EXPECT_EQ(fetch(std::nullopt, upper), "ok 16");
  EXPECT_EQ(fetch(std::nullopt, std::string(64, '0')), "Error: 받은 파일의 SHA-256이 다름");
}

// "PK signed archive" is 17 bytes. The archive's request carries the whole six-hour
// PATCH_DEADLINE_SECONDS, while the signature's fetch has its own deadline of at most 60 s.
TEST_F(PatchDownloadTest, WithAKeyTheSignatureDecidesAndEveryRequestHasADeadline) {
  const std::string archive = "PK signed archive";
  key = UpdateKey::from_pem(testing::test_key().public_pem);
  const struct {
    const char* name;
    std::optional<std::string> signature;  // nothing: no .sig published
    std::string outcome_start;
  } cases[] = {
      {"signed with the key", testing::sign(testing::test_key(), archive), "ok 17"},
      {"signed with another key", testing::sign(testing::other_test_key(), archive),
       "SignatureError: "},
      {"no signature published", std::nullopt,
       "SignatureError: the signature file could not be fetched"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client.answers = {{kArchive, {.body = archive}}};
    if (c.signature) client.answers[kSignature] = {.body = *c.signature};
    client.requests.clear();
    EXPECT_TRUE(fetch().starts_with(c.outcome_start)) << fetch();
    // At least two requests in every case, including the one with no .sig published: the
    // signature's fetch is still attempted.
    ASSERT_GE(client.requests.size(), 2u);
    EXPECT_EQ(client.requests[0].deadline_seconds, PATCH_DEADLINE_SECONDS);
    EXPECT_EQ(client.requests[1].url, kSignature);
    EXPECT_GT(client.requests[1].deadline_seconds, 0);
    EXPECT_LE(client.requests[1].deadline_seconds, 60);
  }
}

TEST(PatchWorkFolderTest, PrivateFreshAndGoneAfterwards) {
  testing::TempTree tree;
  testing::TempFolderFileSystem fs(tree.root());
  fs::path made;
  {
    // Two folders for the same maker number get different names. A name is "damsul_upd_{maker}_"
    // followed by 12 characters, made directly under the temporary root, and on POSIX it has
    // owner-only permissions.
    const PatchWorkFolder first(fs, 4242);
    const PatchWorkFolder second(fs, 4242);
    made = first.path();
    EXPECT_NE(first.path(), second.path());
    EXPECT_EQ(first.path().parent_path(), tree.root());
    EXPECT_EQ(work_folder_maker(first.path().filename().string()), 4242u);
    EXPECT_EQ(first.path().filename().string().size(), std::string("damsul_upd_4242_").size() + 12);
#ifndef _WIN32
    EXPECT_EQ(fs::status(first.path()).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
    // A nested file is written so that the check after the scope shows a non-empty folder tree is
    // removed too.
    tree.file(fs::relative(first.path() / "sub" / "patch.zip", tree.root()).string(), "bytes");
  }
  EXPECT_FALSE(fs::exists(made));
}

// A maker number is read only from a name with the prefix, a number that fits in 32 bits
// (99999999999 does not) and something after the number's underscore.
TEST(PatchWorkFolderTest, TheMakerIsReadOnlyFromItsOwnNames) {
  const struct {
    const char* name;
    std::optional<std::uint32_t> maker;
  } cases[] = {
      {"damsul_upd_123_abcdefghijkl", 123u}, {"damsul_upd_123", std::nullopt},
      {"damsul_upd__x", std::nullopt},       {"damsul_upd_99999999999_x", std::nullopt},
      {"other_123_x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(work_folder_maker(c.name), c.maker);
  }
}

}  // namespace
}  // namespace damsul::install
