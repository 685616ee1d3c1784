/*
 * Tests for the online update check, which drive check_and_apply_update against a local
 * HttpTestServer or a scripted client and then inspect the console lines, the app and backup
 * folders and the temporary folder. UpdateCheckTest lays out an install whose app folder holds
 * main.py "old" and config version 1.0.0. It serves a good, a damaged and an oddly named archive,
 * and points DAMSUL_UPDATE_API at the server through reply(). Each case calls lay_out first, then
 * arranges the reply and any key, channel or id files, then runs the check. UpdateCheckCasesTest
 * compares whole transcripts through run_case, and CheckResumeTest follows a download cut off in
 * one check and resumed by the next.
 */
#include "launcher/update_check.h"
#include "launcher/update_reply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/base/error.h"
#include "common/crypto/sha256.h"
#include "common/crypto/test_signer.h"
#include "common/http/http_test_server.h"
#include "common/install/delta_testing.h"
#include "common/install/install_layout.h"
#include "common/install/patch_download.h"
#include "common/process/environment.h"
#include "common/process/process_snapshot.h"
#include "common/testing/fakes.h"
#include "common/testing/scripted_http_client.h"
#include "common/testing/temp_tree.h"
#include "common/testing/zip_builder.h"
#include "launcher/os.h"
#include "launcher/test_fixture.h"

namespace launcher {
namespace {

using damsul::testing::build_zip;
using damsul::testing::HttpTestServer;

// What a folder holds: the entry script's text, "incomplete" or "absent".
std::string content(const fs::path& folder) {
  // main.py marks a complete app here: a folder that exists without it reads "incomplete",
  // whatever else it holds, and a complete one reads as main.py's text, such as "old" or "new".
  if (!fs::exists(folder)) return "absent";
  if (!fs::exists(folder / "main.py")) return "incomplete";
  return read_file(folder / "main.py");
}

// An expected text ending in "*" is a prefix.
bool matches(const std::string& actual, const std::string& expected) {
  // For example, expected "abc*" accepts "abc" and "abcdef", while "abc" without the star accepts
  // only "abc" itself.
  if (expected.ends_with('*')) return actual.starts_with(expected.substr(0, expected.size() - 1));
  return actual == expected;
}

class UpdateCheckTest : public testing::LauncherTest {
 protected:
  // The previous DAMSUL_UPDATE_API is kept for the destructor. The archives are served for the
  // fixture's whole life, because lay_out resets the install tree but never the server.
  UpdateCheckTest() {
    saved_api_ = damsul::get_environment_variable("DAMSUL_UPDATE_API");
    server.serve("patch.zip", patch);
    // lib/util.py gets a CRC of 7 set by hand. With no digest in the reply, the download is
    // accepted and only the extraction fails, which is what sends the check down the restore path.
    server.serve("damaged.zip", build_zip({{.name = "main.py", .data = "new"},
                                           {.name = "lib/util.py", .data = "x", .crc = 7}}));
    // Member names that climb out with "../" or carry a drive prefix. The cases that use this
    // archive expect both to end up inside the app folder.
    server.serve("unsafe.zip", build_zip({{.name = "main.py", .data = "new"},
                                          {.name = "../escaped.py", .data = "x"},
                                          {.name = "C:/drive.py", .data = "x"}}));
  }
  ~UpdateCheckTest() override {
    // A variable that was unset comes back as "". update_api treats an empty value like a missing
    // one, so later tests get the built-in address either way.
    damsul::set_environment_variable("DAMSUL_UPDATE_API", saved_api_.value_or(""));
  }

  fs::path app() const { return tree / "install" / "_internal" / "app"; }
  fs::path backup() const { return tree / "install" / "_internal" / "app_backup"; }

  // The state every case starts from: the app at version 1.0.0 (read from config.py, hence
  // "v1.0.0" in the transcripts) with main.py "old", no backup, an empty temporary folder and
  // empty captured output.
  void lay_out() {
    fs::remove_all(tree / "install");
    tree.file("install/_internal/app/main.py", "old");
    tree.file("install/_internal/app/config.py", "CONFIG = {'version': '1.0.0'}\n");
    // The temporary folder is emptied entry by entry, not removed, so its path stays valid. The
    // later emptiness checks then see only what this check left behind.
    for (const auto& entry : fs::directory_iterator(temp_dir)) fs::remove_all(entry.path());
    out.text.clear();
    err.text.clear();
  }

  /// A reply offering version 2.0 at `url`.
  static std::string offer(const std::string& url) {
    // No digest or size is stated, so without a key the download is proven only by its own length
    // and, for a resumed archive, by the ZIP test.
    return R"({"update_available": true, "version": "2.0", "download_url": ")" + url + R"("})";
  }

  /// A reply offering version 2.0 at `url`, with the archive's digest and size.
  static std::string offer_with(const std::string& url, const std::string& sha256,
                                const std::string& size) {
    // size goes into the JSON unquoted. stated_size turns it into a number through declared_length
    // and refuses text that is not one.
    return R"({"update_available": true, "version": "2.0", "download_url": ")" + url +
           R"(", "sha256": ")" + sha256 + R"(", "size": )" + size + "}";
  }
  // An upper-case copy of the patch's SHA-256. The "digest and size as the reply gives them" case
  // uses it to show that the digest comparison ignores case.
  std::string upper_case_digest() const {
    std::string digits = damsul::hex(damsul::sha256(patch));
    for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return digits;
  }
  std::string patch_size() const { return std::to_string(patch.size()); }

  /// A reply offering 2.0 at `url`, stating the digest and size of `archive`,
  /// signed with `key` and good until `expires`, as the publisher makes it.
  std::string signed_offer(const std::string& url, const std::string& archive,
                           const damsul::testing::TestKey& key = damsul::testing::test_key(),
                           const std::string& expires = "2099-01-01T00:00:00Z") {
    // The signature is made over these exact body bytes and served as "check.sig" beside "check".
    // fetch_reply asks for that signature with the same query and hashes the body it received.
    const std::string body = R"({"update_available": true, "version": "2.0", "download_url": ")" +
                             url + R"(", "sha256": ")" + damsul::hex(damsul::sha256(archive)) +
                             R"(", "size": )" + std::to_string(archive.size()) +
                             R"(, "expires": ")" + expires + R"("})";
    reply(body);
    server.serve("check.sig", damsul::testing::sign(key, body));
    return body;
  }

  /// The reply the service gives; the check's address then names it.
  void reply(const std::string& body) {
    // check_address("stable") becomes this base followed by "/check", so the request reads the
    // served file "check". The beta channel's path reads the file "beta" instead.
    server.serve("check", body);
    damsul::set_environment_variable("DAMSUL_UPDATE_API", server.url("/file"));
  }

  /// The service's address while a scripted client answers.
  static std::string update_api_for_script() { return "http://127.0.0.1:9/api/update"; }

  /// Runs the check with `client` answering every request.
  bool check_with(damsul::HttpClient& client) {
    // Nothing listens at this address. It only has to produce the URLs that the scripted client's
    // answers are keyed by.
    damsul::set_environment_variable("DAMSUL_UPDATE_API", update_api_for_script());
    const auto saved = os().http_client;
    // The factory must return an owning unique_ptr, and the check calls it for the reply and again
    // for the download. Handing out a forwarding wrapper keeps the scripted client, and its
    // request log, owned by the test.
    os().http_client = [&client](double) {
      struct Borrowed : damsul::HttpClient {
        explicit Borrowed(damsul::HttpClient& inner) : inner_(inner) {}
        void get(const damsul::HttpRequest& r, damsul::HttpBodySink& s) override {
          inner_.get(r, s);
        }
        damsul::HttpClient& inner_;
      };
      return std::unique_ptr<damsul::HttpClient>(std::make_unique<Borrowed>(client));
    };
    const bool ended_well = check_and_apply_update(app());
    // The real factory goes back after the check. That line is always reached, since
    // check_and_apply_update ends with a result and does not throw.
    os().http_client = saved;
    return ended_well;
  }

  std::vector<std::string> lines(const std::string& text) const {
    std::vector<std::string> result;
    // The text is split at '\n'. "a\n\nb\n" gives {"a", "", "b"}: the blank line survives, and the
    // final newline adds no empty line because start then equals the size. A last piece without a
    // newline is kept whole.
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      result.push_back(text.substr(start, end - start));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return result;
  }

  // The release these tests install: main.py "new" and config version '2.0'. lib/util.py with "x"
  // is the file the delta test compares against the installed copy.
  const std::string patch = build_zip({{.name = "main.py", .data = "new"},
                                       {.name = "config.py", .data = "CONFIG = {'version': '2.0'}"},
                                       {.name = "lib/util.py", .data = "x"}});
  HttpTestServer server;

 private:
  std::optional<std::string> saved_api_;
};

// One check against an arranged server: what it says, how it ends, what the app
// folder holds after. Nothing is ever left in the temporary folder or outside the app.
struct CheckCase {
  const char* name;
  std::function<void()> arrange;
  bool ended_well;
  std::vector<std::string> out;  // a line ending in '*': a prefix
  // "old" by default: every check that ends before replace runs leaves main.py as lay_out wrote
  // it.
  std::string app = "old";
};

class UpdateCheckCasesTest : public UpdateCheckTest {
 protected:
  // By default the backup is expected absent. A successful replace removes it, and early failures
  // never make one; only a failed extraction leaves it at "old".
  void run_case(const CheckCase& c, const std::string& expected_err = "",
                const std::string& expected_backup = "absent") {
    SCOPED_TRACE(c.name);
    lay_out();
    c.arrange();
    // The order matters: lay_out wipes the install, so files that arrange writes (reply, channel,
    // id) would be lost if it ran first.
    EXPECT_EQ(check_and_apply_update(app()), c.ended_well);
    const auto shown = lines(out.text);
    EXPECT_EQ(shown.size(), c.out.size()) << out.text;
    for (std::size_t i = 0; i < std::min(shown.size(), c.out.size()); ++i) {
      EXPECT_TRUE(matches(shown[i], c.out[i])) << shown[i] << "\nexpected " << c.out[i];
    }
    if (expected_err.empty()) {
      EXPECT_EQ(err.text, "");
    } else {
      EXPECT_TRUE(matches(err.text, expected_err)) << err.text;
    }
    EXPECT_EQ(content(app()), c.app);
    EXPECT_EQ(content(backup()), expected_backup);
    // The work folder and every archive in it are gone on each end, failures included.
    EXPECT_TRUE(fs::is_empty(temp_dir));
    // A member named "../escaped.py" must not land beside the app folder.
    EXPECT_FALSE(fs::exists(app().parent_path() / "escaped.py"));
  }

  const std::string current = "[updater] 현재 버전: v1.0.0";
  const std::string offline = "[updater] 서버 확인 실패 (오프라인?): *";
  const std::string latest = "[updater] 최신 버전입니다.";
  const std::string found = "[updater] 새 버전 v2.0 발견!";
  const std::string fetching = "[updater] 패치 다운로드 중...";
  // The archives served here are small enough that kilobytes_rounded reports 0 KB.
  const std::string fetched = "[updater] 다운로드 완료 (0 KB)";
  const std::string applied = "[updater] v2.0 패치 적용 완료!";
  const std::string failed = "[updater] 다운로드 실패: ";
};

TEST_F(UpdateCheckCasesTest, RepliesWithNothingToFetch) {
  const auto api = [](const std::string& address) {
    return [address] { damsul::set_environment_variable("DAMSUL_UPDATE_API", address); };
  };
  const auto answer = [&](const std::string& body) { return [this, body] { reply(body); }; };
  const std::string no_url = "[updater] 다운로드 URL 없음. 업데이트 스킵.";
  // Each failure to reach or read the reply surfaces as the offline line. fetch_reply throws,
  // check_and_apply_update catches every std::exception, and the check returns false. Port 1 on
  // the local machine has nothing listening.
  const CheckCase cases[] = {
      {"unreachable", api("http://127.0.0.1:1/api"), false, {current, offline}},
      {"error status", api(server.url("/status/500")), false, {current, offline}},
      {"not JSON", answer("<html>maintenance</html>"), false, {current, offline}},
      {"invalid UTF-8", answer("{\"version\": \"\xff\"}"), false, {current, offline}},
      {"JSON but no object", answer("[true]"), false, {current, offline}},
      {"up to date",
       answer(R"({"update_available": false, "version": "9"})"),
       true,
       {current, latest}},
      {"null counts as false", answer(R"({"update_available": null})"), true, {current, latest}},
      {"an update without anything else",
       answer(R"({"update_available": true})"),
       true,
       {current, "[updater] 새 버전 v? 발견!", no_url}},
      {"release notes",
       answer(R"({"update_available": 1, "version": "2.0", "release_notes": "첫째\n\n둘째\n"})"),
       true,
       {current, found, "[updater]   첫째", "[updater]   ", "[updater]   둘째", no_url}},
      {"the version it already runs",
       answer(R"({"update_available": true, "version": "1.0.0", "download_url": ")" +
              server.url("/file/patch.zip") + R"("})"),
       true,
       {current, latest}},
  };
  // run_case runs lay_out again for each case, so no case inherits another's reply or files.
  for (const CheckCase& c : cases) run_case(c);
}

// The channel picks the reply's address; a share in the reply lets in only the
// installs whose bucket lies under it (the ids below lie at 27.59 and 80.58 for
// 2.0), and every other install is up to date.
TEST_F(UpdateCheckCasesTest, TheChannelPicksTheReplyAndTheShareTheInstalls) {
  const std::string no_url = "[updater] 다운로드 URL 없음. 업데이트 스킵.";
  const std::string beta = "[updater] 업데이트 채널: beta";
  const std::string stable = "/file/check?current_version=1.0.0";
  // Two 32-character install ids with their newline. The expected ids kept after the case include
  // the newline as written.
  const std::string inside = std::string(32, 'b') + "\n", outside = std::string(32, 'a') + "\n";
  const struct {
    const char* name;
    const char* channel;  // the channel file's text; nullptr: none
    const char* id;       // the install id file's text; nullptr: none, "": a folder there
    std::string rollout;  // the reply's `rollout`, "" for none
    bool ended_well;
    std::vector<std::string> out;
    std::string asked;  // the path the reply was asked at, "" for none
  } cases[] = {
      {"stable: where the reply always was",
       nullptr,
       nullptr,
       "",
       true,
       {current, found, no_url},
       stable},
      {"stable by name", "stable\n", nullptr, "", true, {current, found, no_url}, stable},
      {"beta: a folder of its own",
       "beta\n",
       nullptr,
       "",
       true,
       {current, beta, found, no_url},
       "/file/beta/check?current_version=1.0.0"},
      {"a channel that would leave its folder",
       "../x",
       nullptr,
       "",
       false,
       {current,
        "[updater] 업데이트 건너뜀: 업데이트 채널 확인 실패: 채널 이름이 잘못됨(../x) — 영문자, "
        "숫자, -, _ 로 된 32자 이하여야 함"},
       ""},
      {"a share of 0: nobody",
       nullptr,
       nullptr,
       R"({"percent": 0})",
       true,
       {current, latest},
       stable},
      {"a share of 100: everyone",
       nullptr,
       nullptr,
       R"({"percent": 100})",
       true,
       {current, found, no_url},
       stable},
      {"an install under the share",
       nullptr,
       inside.c_str(),
       R"({"percent": 50, "since": "2026-12-16T00:00:00Z"})",
       true,
       {current, found, no_url},
       stable},
      {"an install above the share",
       nullptr,
       outside.c_str(),
       R"({"percent": 50})",
       true,
       {current, latest},
       stable},
      {"a share that cannot be read",
       nullptr,
       inside.c_str(),
       R"({"percent": "50"})",
       true,
       {current, latest},
       stable},
      {"no id can be made",
       nullptr,
       "",
       R"({"percent": 50})",
       true,
       {current, "[updater] 설치 ID를 쓸 수 없어 단계 배포에서 빠짐: *", latest},
       stable},
  };
  // Each case serves its reply both at "check" and at "beta", so whichever channel the install
  // follows finds a body, and the request log shows which address was asked.
  for (const auto& c : cases) {
    const auto arrange = [&] {
      // With rollout "" the reply names no share, so takes_offered_share returns true without
      // reading the install id.
      const std::string body = R"({"update_available": true, "version": "2.0")" +
                               (c.rollout.empty() ? "" : R"(, "rollout": )" + c.rollout) + "}";
      reply(body);
      server.serve("beta", body);  // "/file/beta/check" reads the file "beta"
      if (c.channel) tree.file("install/_internal/update_channel", c.channel);
      if (c.id && *c.id) tree.file("install/_internal/install_id", c.id);
      // A folder at the id's path (with a child, so it is not empty) keeps the id from being read
      // or made. install_id throws, and the install stays out of the 50% share with one line
      // saying so.
      if (c.id && !*c.id) tree.folder("install/_internal/install_id/taken");
    };
    // The request log is cumulative, so only the requests made after this count belong to the
    // case.
    const std::size_t before = server.requests().size();
    run_case({c.name, arrange, c.ended_well, c.out});
    const std::vector<std::string> requests = server.requests();
    const std::vector<std::string> asked(requests.begin() + static_cast<std::ptrdiff_t>(before),
                                         requests.end());
    // The channel "../x" is refused by followed_channel before any request is made, so that case
    // asks for nothing.
    EXPECT_EQ(asked,
              c.asked.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.asked});
    // The id the install had is the id it keeps.
    if (c.id && *c.id) {
      EXPECT_EQ(read_file(tree / "install/_internal/install_id"), c.id);
    }
  }
}

TEST_F(UpdateCheckCasesTest, DownloadsAndWhatTheyLeave) {
  const auto offered = [&](const std::string& address) {
    return [this, address] { reply(offer(server.url(address))); };
  };
  // The lambda captures the digest and size by value because the case table outlives this
  // expression. The same holds for the lambdas built by offered.
  const auto stated = [&](const std::string& digest, const std::string& size) {
    return [this, digest, size] { reply(offer_with(server.url("/file/patch.zip"), digest, size)); };
  };
  // The size line shows the received size, then the stated one: the patch's real length over the
  // 12 the reply claims.
  const CheckCase cases[] = {
      {"applied",
       offered("/file/patch.zip"),
       true,
       {current, found, fetching, fetched, applied},
       "new"},
      {"members reaching outside stay inside",
       offered("/file/unsafe.zip"),
       true,
       {current, found, fetching, fetched, applied},
       "new"},
      {"download cut short",
       offered("/cut/patch.zip"),
       false,
       {current, found, fetching, failed + "*"}},
      {"digest and size as the reply gives them",
       stated(upper_case_digest(), patch_size()),
       true,
       {current, found, fetching, fetched, applied},
       "new"},
      {"another digest",
       stated(std::string(64, '0'), patch_size()),
       false,
       {current, found, fetching, failed + "받은 파일의 SHA-256이 다름"}},
      {"another size",
       stated(upper_case_digest(), "12"),
       false,
       {current, found, fetching, failed + "받은 크기가 다름(" + patch_size() + "/12)"}},
      {"plain http to another computer",
       [&] { reply(offer("http://example.com/p.zip")); },
       false,
       {current, found, fetching, failed + "plain http*"}},
      {"a version that would leave the temporary folder",
       [&] {
         // The version becomes part of the work file's name through patch_archive_name. run_case
         // checks afterwards that nothing appeared beside the app or in the temporary folder,
         // while the cut download makes the check fail.
         reply(R"({"update_available": true, "version": "../../x", "download_url": ")" +
               server.url("/cut/patch.zip") + R"("})");
       },
       false,
       {current, "[updater] 새 버전 v../../x 발견!", fetching, failed + "*"}},
  };
  for (const CheckCase& c : cases) run_case(c);

  const std::string restored = "[updater] 복원 완료. 기존 버전으로 실행합니다.";
  const std::string restoring = "[updater] 패치 적용 실패, 복원 중: *";
  // The download passes, so the backup exists when extraction fails. The app is restored and the
  // backup stays "old", because only a successful replace removes it. The restore lines go to err,
  // not out.
  run_case({"damaged archive: restored from the backup",
            offered("/file/damaged.zip"),
            false,
            {current, found, fetching, fetched, restored}},
           restoring, "old");

  // A chunked archive without its last chunk. libcurl tells; Wine's WinHTTP
  // passes the first half on as if it were whole, and then the stated size
  // refuses it before anything is touched, or without one the extraction fails
  // and the backup goes back.
  const std::string cut = "/chunked-cut/edge/patch.zip";
  const auto stated_for_cut = [&] {
    reply(offer_with(server.url(cut), upper_case_digest(), patch_size()));
  };
#ifdef _WIN32
  // The first half of the archive, which is what the chunked server route sends before it stops,
  // as the expected size line shows.
  const std::string half = std::to_string(patch.size() / 2);
  run_case(
      {"chunked download cut short, its size stated",
       stated_for_cut,
       false,
       {current, found, fetching, failed + "받은 크기가 다름(" + half + "/" + patch_size() + ")"}});
  run_case({"chunked download cut short, nothing stated",
            offered(cut),
            false,
            {current, found, fetching, fetched, restored}},
           restoring, "old");
#else
  run_case({"chunked download cut short, its size stated",
            stated_for_cut,
            false,
            {current, found, fetching, failed + "*"}});
  run_case({"chunked download cut short, nothing stated",
            offered(cut),
            false,
            {current, found, fetching, failed + "*"}});
#endif
}

// The unsafe archive, applied, leaves both members as files inside the app folder under their last
// name parts.
TEST_F(UpdateCheckTest, MembersReachingOutsideLandInsideTheAppFolder) {
  lay_out();
  reply(offer(server.url("/file/unsafe.zip")));
  EXPECT_TRUE(check_and_apply_update(app()));
  EXPECT_EQ(read_file(app() / "escaped.py"), "x");
  EXPECT_EQ(read_file(app() / "drive.py"), "x");
  EXPECT_FALSE(fs::exists(app().parent_path() / "escaped.py"));
}

TEST_F(UpdateCheckTest, ARestoreThatFailsIsReportedAndTheBackupStays) {
  lay_out();
  reply(offer(server.url("/file/damaged.zip")));
  // The restore's copy cannot create the app code folder again.
  struct NoSecondApp : damsul::ForwardingFileSystem {
    using ForwardingFileSystem::ForwardingFileSystem;
    void create_output_folder(const path& p) override {
      // Counts the creations of a folder named "app" and fails the second one. The test expects
      // the first to be replace's and the second the restore's, after the damaged archive failed
      // to extract.
      if (p.filename() == "app" && ++made_app == 2) {
        throw damsul::OsError::from_errno("create folder", EACCES, {p});
      }
      ForwardingFileSystem::create_output_folder(p);
    }
    int made_app = 0;
  } no_second_app{files};
  // The check's file system is swapped only for this call and put back at once, so the checks
  // below read the disk through the real one.
  os().fs = &no_second_app;
  EXPECT_FALSE(check_and_apply_update(app()));
  os().fs = &files;
  EXPECT_TRUE(err.text.starts_with("[updater] 패치 적용 실패, 복원 중: ")) << err.text;
  EXPECT_NE(err.text.find("\n[updater] 복원 실패: "), std::string::npos) << err.text;
  EXPECT_EQ(out.text.find("복원 완료"), std::string::npos);
  // A restore that fails never removes the backup, which then holds the only complete app.
  EXPECT_EQ(content(backup()), "old");
  EXPECT_TRUE(fs::is_empty(temp_dir));
}

// With a key beside the app code folder only a patch signed with it replaces the
// app; every refusal is a download failure, before any backup is made.
TEST_F(UpdateCheckTest, WithAKeyOnlyASignedPatchIsApplied) {
  using damsul::testing::sign;
  // A different archive that is never signed. The signature served for it below is the good
  // patch's.
  const std::string tampered =
      build_zip({{.name = "main.py", .data = "bad"}, {.name = "lib/util.py", .data = "x"}});
  server.serve("tampered.zip", tampered);
  const std::string refused = "[updater] 다운로드 실패: 패치 서명 확인 실패: ";
  const std::string mismatch = refused + "서명이 받은 파일과 맞지 않음(키 4bd9902ce0639c21)";
  const struct {
    const char* name;
    const char* archive;
    std::optional<std::string> signature;  // nothing: no .sig beside the archive
    std::string last_line;
  } cases[] = {
      {"signed", "patch.zip", sign(damsul::testing::test_key(), patch),
       "[updater] v2.0 패치 적용 완료!"},
      {"no signature", "patch.zip", std::nullopt,
       refused + "서명 파일을 받지 못함(HTTPError: HTTP Error 404: Not Found)"},
      {"another key's signature", "patch.zip", sign(damsul::testing::other_test_key(), patch),
       mismatch},
      {"a tampered archive", "tampered.zip", sign(damsul::testing::test_key(), patch), mismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out();
    tree.file("install/_internal/update_key.pem", damsul::testing::test_key().public_pem);
    const std::string sig_name = std::string(c.archive) + ".sig";
    if (c.signature) {
      server.serve(sig_name, *c.signature);
    } else {
      server.withdraw(sig_name);
    }
    // The reply states the digest and size of the archive actually served, tampered one included,
    // so those checks pass and only the archive's signature can refuse it.
    signed_offer(server.url(std::string("/file/") + c.archive),
                 std::string(c.archive) == "patch.zip" ? patch : tampered);
    const bool applied = c.last_line.ends_with("적용 완료!");
    EXPECT_EQ(check_and_apply_update(app()), applied);
    const auto shown = lines(out.text);
    EXPECT_EQ(shown.back(), c.last_line) << out.text;
    // The signature-confirmed line appears exactly when the patch is applied. Every refusal
    // happens before it is printed.
    EXPECT_EQ(out.text.find("패치 서명 확인 완료 (키 4bd9902ce0639c21)") != std::string::npos,
              applied);
    EXPECT_EQ(content(app()), applied ? "new" : "old");
    // Every refusal comes before back_up, and a success removes the backup, so no case leaves one.
    EXPECT_EQ(content(backup()), "absent");
    EXPECT_TRUE(fs::is_empty(temp_dir));
  }
}

// A signed reply that lists a delta from the installed version: the check
// builds the new app from it in its work folder before the backup; whatever
// keeps the delta from serving, the full archive is taken at once, with one
// line saying so. The server's request log shows each download.
TEST_F(UpdateCheckTest, ADeltaFromTheInstalledVersionServesAndTheFullArchiveBackItUp) {
  using damsul::testing::sign;
  const auto& key = damsul::testing::test_key();
  const std::string util = "x";
  // The delta takes 1.0.0 to 2.0. lib/util.py carries a third field naming an installed path, and
  // the "edited by the user" case shows the installed copy's content is compared when the new app
  // is built.
  const std::string delta =
      damsul::testing::delta_archive({{"config.py", "CONFIG = {'version': '2.0'}"},
                                      {"lib/util.py", util, "lib/util.py"},
                                      {"main.py", "new"}},
                                     {.from = "1.0.0", .to = "2.0"});
  std::string flipped = delta;
  // One bit in the middle is flipped. The reply still states the real delta's digest, so the
  // download's digest check refuses it.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
  const std::string gave_way = "[updater] 델타 패치를 쓸 수 없음 — 전체 패치로 진행: ";
  // The reply and its signature are asked for first, then these.
  const std::vector<std::string> delta_only = {"/file/d.zip", "/file/d.zip.sig"};
  const std::vector<std::string> full_only = {"/file/patch.zip", "/file/patch.zip.sig"};
  const std::vector<std::string> both = {"/file/d.zip", "/file/d.zip.sig", "/file/patch.zip",
                                         "/file/patch.zip.sig"};
  // When the delta itself cannot be fetched or proven, its .sig is never asked for, and the full
  // archive with its signature follows.
  const std::vector<std::string> after_the_delta = {"/file/d.zip", "/file/patch.zip",
                                                    "/file/patch.zip.sig"};
  const struct {
    const char* name;
    std::optional<std::string> served_delta;  // nothing: 404
    bool full_served;
    std::string installed_util, installed_version;
    std::vector<std::string> requests;
    std::string fallback;  // the reason the fallback line gives; empty: no such line
    std::string last_line;
  } cases[] = {
      {"the delta applied", delta, true, util, "1.0.0", delta_only, "",
       "[updater] v2.0 패치 적용 완료!"},
      {"the delta missing (404)", std::nullopt, true, util, "1.0.0", after_the_delta,
       "HTTP Error 404: Not Found", "[updater] v2.0 패치 적용 완료!"},
      // The reply's digest tells first, before the signature is fetched.
      {"a bit of the delta flipped", flipped, true, util, "1.0.0", after_the_delta,
       "받은 파일의 SHA-256이 다름", "[updater] v2.0 패치 적용 완료!"},
      {"an installed file edited by the user", delta, true, "y", "1.0.0", both,
       "설치된 앱의 lib/util.py: 내용이 다름", "[updater] v2.0 패치 적용 완료!"},
      {"an install older than every delta", delta, true, util, "0.9.0", full_only, "",
       "[updater] v2.0 패치 적용 완료!"},
      {"the full archive missing too",
       std::nullopt,
       false,
       util,
       "1.0.0",
       {"/file/d.zip", "/file/patch.zip"},
       "HTTP Error 404: Not Found",
       "[updater] 다운로드 실패: HTTP Error 404: Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out();
    tree.file("install/_internal/update_key.pem", key.public_pem);
    tree.file("install/_internal/app/config.py",
              "CONFIG = {'version': '" + c.installed_version + "'}\n");
    tree.file("install/_internal/app/lib/util.py", c.installed_util);
    if (c.served_delta) {
      server.serve("d.zip", *c.served_delta);
    } else {
      server.withdraw("d.zip");
    }
    // The delta's signature always covers the real delta, whatever d.zip serves in this case.
    server.serve("d.zip.sig", sign(key, delta));
    if (c.full_served) {
      server.serve("patch.zip", patch);
    } else {
      server.withdraw("patch.zip");
    }
    server.serve("patch.zip.sig", sign(key, patch));
    const std::string body =
        R"({"update_available": true, "version": "2.0", "download_url": ")" +
        server.url("/file/patch.zip") + R"(", "sha256": ")" + damsul::hex(damsul::sha256(patch)) +
        R"(", "size": )" + std::to_string(patch.size()) +
        R"(, "deltas": [{"from": "1.0.0", "url": ")" + server.url("/file/d.zip") +
        R"(", "sha256": ")" + damsul::hex(damsul::sha256(delta)) + R"(", "size": )" +
        std::to_string(delta.size()) + R"(}], "expires": "2099-01-01T00:00:00Z"})";
    reply(body);
    server.serve("check.sig", sign(key, body));
    // A piece of a full archive an earlier check kept: of no more use once applied.
    const fs::path kept = damsul::install::kept_download_folder(
        damsul::install::InstallPaths::around_app(app()), damsul::current_user());
    // A piece of a full archive left by an earlier check. A successful update removes the folder,
    // whether through the delta path's discard or the full download.
    fs::create_directories(kept);
    std::ofstream(kept / "patch.zip") << "an earlier check's piece";
    const std::size_t seen = server.requests().size();

    const bool applied = c.last_line.ends_with("적용 완료!");
    EXPECT_EQ(check_and_apply_update(app()), applied);
    const std::vector<std::string> all = server.requests();
    // The reply's signature is asked for at the check's address with its query kept, hence
    // "check.sig?current_version=…".
    std::vector<std::string> asked = {"/file/check?current_version=" + c.installed_version,
                                      "/file/check.sig?current_version=" + c.installed_version};
    asked.insert(asked.end(), c.requests.begin(), c.requests.end());
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()),
              asked);
    EXPECT_EQ(lines(out.text).back(), c.last_line) << out.text;
    // The fallback line appears exactly in the cases that give a reason. The 0.9.0 install has no
    // delta from its version, so it goes straight to the full archive without that line.
    EXPECT_EQ(out.text.find(gave_way) == std::string::npos, c.fallback.empty()) << out.text;
    if (!c.fallback.empty()) {
      EXPECT_NE(out.text.find(gave_way + c.fallback), std::string::npos) << out.text;
    }
    EXPECT_EQ(content(app()), applied ? "new" : "old");
    // After a failure, the installed lib/util.py must be untouched, the edited "y" included.
    EXPECT_EQ(read_file(app() / "lib" / "util.py"), applied ? util : c.installed_util);
    EXPECT_EQ(content(backup()), "absent");
    EXPECT_TRUE(fs::is_empty(temp_dir));
    if (applied) {
      // Checked only on success. When the full archive is also missing, the piece may stay for a
      // later run.
      EXPECT_FALSE(fs::exists(kept));
    }
  }
}

// With a key, only a reply the publisher signed and that has not expired is
// believed, and it must state the archive's digest and size.
TEST_F(UpdateCheckTest, WithAKeyTheReplyMustBeSignedAndFresh) {
  using damsul::testing::other_test_key;
  using damsul::testing::sign;
  using damsul::testing::test_key;
  // Served once for all cases: lay_out never touches the server, so the archive's signature stays
  // available.
  server.serve("patch.zip.sig", sign(test_key(), patch));
  const std::string url = server.url("/file/patch.zip");
  const std::string offline = "[updater] 서버 확인 실패 (오프라인?): ";
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string last_line;
  } cases[] = {
      {"signed and fresh", [&] { signed_offer(url, patch); }, "[updater] v2.0 패치 적용 완료!"},
      {"unsigned",
       [&] {
         // The reply is signed and then its signature withdrawn, so the 404 comes from check.sig
         // and not from the archive.
         signed_offer(url, patch);
         server.withdraw("check.sig");
       },
       offline +
           "응답 서명 확인 실패: 서명 파일을 받지 못함(HTTPError: HTTP Error 404: Not Found)"},
      {"signed with another key", [&] { signed_offer(url, patch, other_test_key()); },
       offline + "응답 서명 확인 실패: 서명이 받은 파일과 맞지 않음(키 4bd9902ce0639c21)"},
      {"expired", [&] { signed_offer(url, patch, test_key(), "2026-12-01T00:00:00Z"); },
       offline + "업데이트 정보 만료 (2026-12-01T00:00:00Z)"},
      {"no expiry",
       [&] {
         // A signed reply without "expires". check_fresh reads it as an empty text, which
         // rfc3339_seconds cannot read, so the reply counts as expired and the line says none.
         const std::string body = offer_with(url, damsul::hex(damsul::sha256(patch)), patch_size());
         reply(body);
         server.serve("check.sig", sign(test_key(), body));
       },
       offline + "업데이트 정보 만료 (없음)"},
      {"another digest, signed", [&] { signed_offer(url, patch + "x"); },
       "[updater] 다운로드 실패: 받은 크기가 다름(" + patch_size() + "/" +
           std::to_string(patch.size() + 1) + ")"},
      {"no digest or size, signed",
       [&] {
         // A signed, fresh reply that names the archive without its digest or size. download
         // refuses it before asking for the archive.
         const std::string body = R"({"update_available": true, "version": "2.0", )"
                                  R"("download_url": ")" +
                                  url + R"(", "expires": "2099-01-01T00:00:00Z"})";
         reply(body);
         server.serve("check.sig", sign(test_key(), body));
       },
       "[updater] 다운로드 실패: 응답에 패치의 sha256과 size가 없음"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out();
    tree.file("install/_internal/update_key.pem", test_key().public_pem);
    c.arrange();
    os().unix_now = [] { return std::int64_t{1797292800}; };  // 2026-12-15T00:00:00Z
    const bool applied = check_and_apply_update(app());
    // The clock goes back to the real time before the expectations, so a failing expectation
    // cannot leave the fixed clock in place.
    os().unix_now = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    EXPECT_EQ(applied, c.last_line.ends_with("적용 완료!"));
    EXPECT_EQ(lines(out.text).back(), c.last_line) << out.text;
    EXPECT_EQ(content(app()), applied ? "new" : "old");
  }
}

// With a key, the signed archive must be the version the reply offers, and not
// below what the install runs or ever ran.
TEST_F(UpdateCheckTest, WithAKeyReleasesAreTakenInOrder) {
  using damsul::testing::sign;
  using damsul::testing::test_key;
  // An archive whose main.py holds "v" plus the version, so the installed main.py shows which
  // release went in.
  const auto release = [](const std::string& version) {
    return damsul::testing::app_release(version, "v" + version);
  };
  const struct {
    const char* name;
    std::string installed;
    std::optional<std::string> ever_applied;
    std::string archive_version, offered;
    std::string last_line;
  } cases[] = {
      {"newer", "1.0.0", std::nullopt, "2.0.0", "2.0.0", "[updater] v2.0.0 패치 적용 완료!"},
      {"older", "3.0.0", std::nullopt, "2.0.0", "2.0.0",
       "[updater] 다운로드 실패: 패치 버전 확인 실패: 받은 패치 v2.0.0이(가) 설치된 v3.0.0보다 "
       "낮음"},
      {"a signed 1.0 archive offered as 2.0", "1.0.0", std::nullopt, "1.0.0", "2.0.0",
       "[updater] 다운로드 실패: 패치 버전 확인 실패: 받은 패치는 v1.0.0인데 v2.0.0(으)로 안내됨"},
      {"an app damaged after reaching 3.0 refuses 2.0", "1.0.0", "3.0.0", "2.0.0", "2.0.0",
       "[updater] 다운로드 실패: 패치 버전 확인 실패: 받은 패치 v2.0.0이(가) 설치된 v3.0.0보다 "
       "낮음"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out();
    tree.file("install/_internal/app/config.py", "CONFIG = {'version': '" + c.installed + "'}\n");
    tree.file("install/_internal/update_key.pem", test_key().public_pem);
    // A record of a version applied earlier. install_floor takes it into account, so 2.0.0 is
    // refused although config.py says 1.0.0.
    if (c.ever_applied) tree.file("install/_internal/applied_version", *c.ever_applied);
    const std::string archive = release(c.archive_version);
    server.serve("release.zip", archive);
    server.serve("release.zip.sig", sign(test_key(), archive));
    const std::string body = R"({"update_available": true, "version": ")" + c.offered +
                             R"(", "download_url": ")" + server.url("/file/release.zip") +
                             R"(", "sha256": ")" + damsul::hex(damsul::sha256(archive)) +
                             R"(", "size": )" + std::to_string(archive.size()) +
                             R"(, "expires": "2099-01-01T00:00:00Z"})";
    reply(body);
    server.serve("check.sig", sign(test_key(), body));
    // Installed and offered versions differ in every case, so the equality test in the check never
    // skips the download.
    const bool applied = check_and_apply_update(app());
    EXPECT_EQ(lines(out.text).back(), c.last_line) << out.text;
    EXPECT_EQ(read_file(app() / "main.py"), applied ? "v" + c.archive_version : "old");
    if (applied) {
      // record_applied_version writes the version with a newline. It runs only with a key and only
      // after a successful replace.
      EXPECT_EQ(read_file(app().parent_path() / "applied_version"), c.archive_version + "\n");
    }
  }
}

TEST_F(UpdateCheckTest, AKeyFileThatIsNoKeyStopsTheUpdateBeforeTheDownload) {
  lay_out();
  // The key file exists but cannot be read as a key. load_install_key throws, and the check stops
  // before the reply is even asked for.
  tree.file("install/_internal/update_key.pem", "not a key");
  reply(offer(server.url("/file/patch.zip")));
  EXPECT_FALSE(check_and_apply_update(app()));
  EXPECT_TRUE(lines(out.text).back().starts_with(
      "[updater] 업데이트 건너뜀: 업데이트 공개 키를 쓸 수 없음("))
      << out.text;
  const auto requests = server.requests();
  // The archive was never requested, so the refusal happens before any download.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "/file/patch.zip"), 0);
  EXPECT_EQ(content(app()), "old");
  EXPECT_TRUE(fs::is_empty(temp_dir));
}

// Whatever the service sends, the check ends within its bounds: the reply is
// read up to 1 MiB and no deeper than 64 levels, every request has a deadline,
// and nothing is changed.
TEST_F(UpdateCheckTest, RepliesBeyondTheirBoundsAreRefused) {
  using damsul::testing::ScriptedAnswer;
  const std::string check = update_api_for_script() + "/check?current_version=1.0.0";
  // MOST_REPLY_BYTES is 1 MiB, as the message's "1024 KB" shows (MOST_REPLY_BYTES / 1024). One
  // more byte than that is refused by ReplySink::write.
  const std::string one_mib_and_more(MOST_REPLY_BYTES + 1, ' ');
  const std::string offline = "[updater] 서버 확인 실패 (오프라인?): ";
  const struct {
    const char* name;
    ScriptedAnswer answer;
    std::string last_line;
  } cases[] = {
      {"200 MiB declared",
       {.body = "{}", .declared = "209715200"},
       offline + "the reply is larger than 1024 KB"},
      {"200 MiB without a length",
       {.body = std::string(1 << 20, ' '), .declare_length = false, .endless = true},
       offline + "the reply is larger than 1024 KB"},
      {"endless",
       {.body = "[", .declare_length = false, .piece = 1, .endless = true},
       offline + "the reply is larger than 1024 KB"},
      {"just over 1 MiB", {.body = one_mib_and_more}, offline + "the reply is larger than 1024 KB"},
      {"nested 100,000 deep",
       {.body = R"({"update_available": true, "version": )" + std::string(100000, '[') +
                std::string(100000, ']') + "}"},
       offline + "the reply nests deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out();
    damsul::testing::ScriptedHttpClient client;
    // The scripted client answers by full URL, query included, as fetch_reply builds it from
    // check_address("stable").
    client.answers[check] = c.answer;
    EXPECT_FALSE(check_with(client));
    EXPECT_EQ(lines(out.text).back(), c.last_line);
    // Exactly one request: without a key there is no .sig to fetch, and the refused reply ends the
    // check.
    ASSERT_EQ(client.requests.size(), 1u);
    // A trickled reply is ended by the request's deadline.
    EXPECT_EQ(client.requests[0].deadline_seconds, 30);
    EXPECT_EQ(content(app()), "old");
  }
}

TEST_F(UpdateCheckTest, AnArchivePastTheStatedSizeIsCutOffAndLeavesNothing) {
  using damsul::testing::ScriptedAnswer;
  const std::string archive = update_api_for_script() + "/app-2.0.zip";
  damsul::testing::ScriptedHttpClient client;
  client.answers[update_api_for_script() + "/check?current_version=1.0.0"] = {
      .body = offer_with(archive, std::string(64, '0'), "607")};
  // 4096-byte pieces without a length, without end. The stated 607 is passed with the first piece,
  // so the download stops there.
  client.answers[archive] = {
      .body = std::string(4096, 'z'), .declare_length = false, .endless = true};
  lay_out();
  EXPECT_FALSE(check_with(client));
  // The line shows 4096 received over 607 stated. The all-zero digest is never reached, because
  // the size refuses the file first.
  EXPECT_EQ(lines(out.text).back(), "[updater] 다운로드 실패: 받은 크기가 다름(4096/607)");
  EXPECT_EQ(content(app()), "old");
  EXPECT_EQ(content(backup()), "absent");
  EXPECT_TRUE(fs::is_empty(temp_dir));
}

// `text` as a JSON string: control characters as \u00XX, the rest as it is.
std::string json_text(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      // Six characters plus the terminator fit in the 8-byte buffer. c is below 0x20 here, so the
      // cast gives its small positive value.
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      quoted += escaped;
    } else {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
  }
  return quoted + "\"";
}

// Text from the service reaches the console with its controls written out.
TEST_F(UpdateCheckTest, OutsideTextCannotRedrawTheConsole) {
  const struct {
    const char* name;
    std::string version, notes;
    std::string version_shown, note_shown;
  } cases[] = {
      {"escape sequence and carriage return", "2.0\x1b[2J", "ok\rFAKE", "2.0\\x1b[2J",
       "ok\\x0dFAKE"},
      {"bell and window title", "\x1b]0;owned\a", "x\ay", "\\x1b]0;owned\\x07", "x\\x07y"},
      {"right-to-left override", "2.0\xe2\x80\xae",
       "txt.\xe2\x80\xae"
       "exe",
       "2.0\\u202e", "txt.\\u202eexe"},
      {"C1 control",
       "\xc2\x9b"
       "2J",
       "n", "\\x9b2J", "n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out();
    // No download_url, so every case ends on the "no URL" line and returns true after the version
    // and note lines are shown.
    reply(R"({"update_available": true, "version": )" + json_text(c.version) +
          R"(, "release_notes": )" + json_text(c.notes) + "}");
    EXPECT_TRUE(check_and_apply_update(app()));
    const auto shown = lines(out.text);
    ASSERT_GE(shown.size(), 3u) << out.text;
    EXPECT_EQ(shown[1], "[updater] 새 버전 v" + c.version_shown + " 발견!");
    EXPECT_EQ(shown[2], "[updater]   " + c.note_shown);
  }
}

// The backup is on disk before the app goes, and the new app before the backup
// goes; a flush that fails before that point keeps the old app.
TEST_F(UpdateCheckTest, FlushesComeBeforeEachPointOfNoReturn) {
  // Records each flush and each removal of the app or backup folder itself, and can fail every
  // flush of one folder name. Removals of the files inside are not recorded.
  struct Recording : damsul::ForwardingFileSystem {
    using ForwardingFileSystem::ForwardingFileSystem;
    void flush_volume(const path& p) override {
      events.push_back("flush " + p.filename().string());
      if (p.filename() == fail_at) throw damsul::OsError::from_errno("syncfs", EIO, {p});
      ForwardingFileSystem::flush_volume(p);
    }
    void remove_empty_folder(const path& p) override {
      // Only the two folders are recorded, so the events show the order of the points of no return
      // and nothing inside them.
      if (p.filename() == "app" || p.filename() == "app_backup") {
        events.push_back("remove " + p.filename().string());
      }
      ForwardingFileSystem::remove_empty_folder(p);
    }
    std::vector<std::string> events;
    std::string fail_at;
  };
  // For success: the backup is flushed, the app removed, the new app flushed, then the backup
  // removed. When every flush of "app" fails, restore's own flush fails too, but the copy before
  // it has already put main.py "old" back, which is what the folder reads.
  const struct {
    const char* name;
    std::string fail_at;
    bool applied;
    std::vector<std::string> events;
    std::string app;
  } cases[] = {
      {"every flush succeeds",
       "",
       true,
       {"flush app_backup", "remove app", "flush app", "remove app_backup"},
       "new"},
      {"the backup's flush fails: nothing removed",
       "app_backup",
       false,
       {"flush app_backup"},
       "old"},
      {"the new app's flush fails: restored",
       "app",
       false,
       {"flush app_backup", "remove app", "flush app", "remove app", "flush app"},
       "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out();
    reply(offer(server.url("/file/patch.zip")));
    // The recorder wraps the fixture's real file system. A fresh one per case keeps the events of
    // one case out of the next.
    Recording recording(files);
    recording.fail_at = c.fail_at;
    os().fs = &recording;
    EXPECT_EQ(check_and_apply_update(app()), c.applied);
    os().fs = &files;
    EXPECT_EQ(recording.events, c.events);
    EXPECT_EQ(content(app()), c.app);
  }
}

// The check's download resumes as the updater's does (common/install/
// patch_download.h), the server's own log telling what each request asked for
// and what was sent.
class CheckResumeTest : public UpdateCheckTest {
 protected:
  CheckResumeTest() { server.serve("big.zip", big); }

  // Waits for the given number of exchanges in the server's log and writes each one as "range ->
  // status bytes", with "-" for a request without a Range. The log is then cleared, so the next
  // call sees only newer exchanges.
  std::vector<std::string> exchanges(std::size_t expected) {
    std::vector<std::string> sent_lines;
    for (const auto& sent : server.sent(expected)) {
      sent_lines.push_back((sent.range.empty() ? std::string("-") : sent.range) + " -> " +
                           std::to_string(sent.status) + " " + std::to_string(sent.bytes));
    }
    server.clear_sent();
    return sent_lines;
  }
  fs::path kept_folder() const {
    return damsul::install::kept_download_folder(damsul::install::InstallPaths::around_app(app()),
                                                 damsul::current_user());
  }
  // The reply states big's digest and size, so a resumed archive is proven by its digest once put
  // together.
  void offer_big(const std::string& path) {
    reply(
        offer_with(server.url(path), damsul::hex(damsul::sha256(big)), std::to_string(big.size())));
  }

  // Large enough to arrive in several pieces.
  const std::string big = [] {
    // Byte i is i * 7919 % 251, giving values from 0 to 250 across the 700,000 bytes.
    std::string data(700'000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7919 % 251);
    return build_zip({{.name = "main.py", .data = "new"}, {.name = "data.bin", .data = data}});
  }();
};

// Check 1 stops during the download; check 2 resumes what it kept in the install.
// A piece altered in between fails the reply's digest once put together and is
// fetched whole; a piece 7 days old (by the injected clock) is not asked about.
TEST_F(CheckResumeTest, AnUnfinishedDownloadIsResumedByTheNextCheck) {
  // The first check gets nine tenths of the archive. For example, with a 700,100-byte archive it
  // would get 630,090 bytes, and the rest asked for later is the remaining 70,010.
  const std::size_t cut = big.size() * 9 / 10;
  const std::string rest = std::to_string(big.size() - cut);
  const std::string resumed =
      "[updater] 다운로드 이어받기 (" + std::to_string(kilobytes_rounded(cut)) + " KB부터)";
  // The keep folder's age is judged by os().unix_now, set from this value before each check.
  const std::int64_t now = std::time(nullptr);
  const struct {
    const char* name;
    std::function<void()> between;
    std::int64_t later;
    std::vector<std::string> second_exchanges;
    bool says_resumed;
  } cases[] = {
      {"as it was kept",
       [] {},
       now + 86400,
       {"bytes=" + std::to_string(cut) + "- -> 206 " + rest},
       true},
      {"altered in between",
       [&] {
         // One byte of the kept piece, well before the cut, is changed. The resume itself
         // succeeds; the digest of the whole file then fails, and the archive is fetched again
         // without a range.
         std::fstream piece(kept_folder() / "patch.zip",
                            std::ios::in | std::ios::out | std::ios::binary);
         piece.seekp(static_cast<std::streamoff>(cut / 2));
         piece.put(static_cast<char>(big[cut / 2] ^ 0x5a));
       },
       now,
       {"bytes=" + std::to_string(cut) + "- -> 206 " + rest,
        "- -> 200 " + std::to_string(big.size())},
       true},
      {"7 days old", [] {}, now + 7 * 86400, {"- -> 200 " + std::to_string(big.size())}, false},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out();
    // The route stops the body at `cut` bytes. The query number differs per case.
    const std::string path =
        "/ranges/honour/" + std::to_string(cut) + "/big.zip?check=" + std::to_string(++number);
    offer_big(path);
    os().unix_now = [now] { return now; };
    EXPECT_FALSE(check_and_apply_update(app()));
    EXPECT_EQ(lines(out.text).back(), "[updater] 다운로드 실패: 받은 크기가 다름(" +
                                          std::to_string(cut) + "/" + std::to_string(big.size()) +
                                          ")");
    // Exactly the received bytes stay in the install's keep folder after the failed check.
    EXPECT_EQ(fs::file_size(kept_folder() / "patch.zip"), cut);
    // The first check's exchange is drained, so the comparison below sees only the second check's.
    exchanges(1);
    c.between();
    out.text.clear();
    // Same time for the altered piece, one day later for a plain resume, seven days later for a
    // piece too old to be asked about.
    os().unix_now = [later = c.later] { return later; };
    EXPECT_TRUE(check_and_apply_update(app())) << out.text;
    os().unix_now = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    const std::vector<std::string> said = lines(out.text);
    const auto fetching = std::find(said.begin(), said.end(), "[updater] 패치 다운로드 중...");
    ASSERT_NE(fetching, said.end()) << out.text;
    if (c.says_resumed) {
      // The resume line comes right after the download line and before the completion line.
      // Without a resume, the completion line comes right after the download line.
      EXPECT_EQ(fetching[1], resumed);
      EXPECT_TRUE(fetching[2].starts_with("[updater] 다운로드 완료 (")) << fetching[2];
    } else {
      EXPECT_TRUE(fetching[1].starts_with("[updater] 다운로드 완료 (")) << fetching[1];
    }
    EXPECT_EQ(exchanges(c.second_exchanges.size()), c.second_exchanges);
    EXPECT_EQ(content(app()), "new");
    // Once the archive is whole and applied, nothing is left in the keep folder.
    EXPECT_FALSE(fs::exists(kept_folder())) << "a whole archive is never kept";
  }
}

// The progress line on a console, cleared before the next line; with output
// redirected, the transcript has no trace of it.
TEST_F(CheckResumeTest, ProgressShowsOnAConsoleOnly) {
  // The same check is run twice, with the output marked as a console and as redirected.
  for (const bool console : {true, false}) {
    SCOPED_TRACE(console ? "a console" : "redirected");
    lay_out();
    offer_big("/ranges/honour/-/big.zip?console=" + std::to_string(console));
    out.console = console;
    // The injected clock moves on at every reading: the line is drawn every few pieces.
    damsul::testing::FakeMonotonicClock clock;
    // Each reading of the fake clock moves it 0.1 s on, so the progress line is redrawn as soon as
    // its interval has passed.
    clock.step = 0.1;
    os().monotonic = &clock;
    EXPECT_TRUE(check_and_apply_update(app())) << out.text;
    // The real clock goes back before the expectations, so later tests do not read the fake one.
    os().monotonic = &damsul::real_monotonic_clock();
    const std::string& text = out.text;
    const std::string fetching_line = "[updater] 패치 다운로드 중...\n";
    const std::size_t fetching = text.find(fetching_line);
    const std::size_t done = text.find("[updater] 다운로드 완료 (");
    ASSERT_NE(fetching, std::string::npos) << text;
    ASSERT_NE(done, std::string::npos) << text;
    const std::size_t after = fetching + fetching_line.size();
    const std::string between = text.substr(after, done - after);
    if (console) {
      EXPECT_TRUE(between.starts_with("\r다운로드 중 ")) << between;
      EXPECT_NE(between.find("/0.7 MB, "), std::string::npos) << between;
      EXPECT_TRUE(between.ends_with(" \r")) << between;
      // The text between the two lines looks like "\r…\r<spaces>\r". rfind from size-2 finds the
      // '\r' before the spaces, and the substring between it and the final '\r' must hold only
      // spaces, which wipe the line.
      const std::size_t clear = between.rfind('\r', between.size() - 2);
      EXPECT_EQ(between.substr(clear + 1, between.size() - clear - 2).find_first_not_of(' '),
                std::string::npos);
    } else {
      // Redirected output gets neither the progress line nor any carriage return.
      EXPECT_EQ(between, "") << "nothing between the lines";
      EXPECT_EQ(text.find('\r'), std::string::npos);
    }
  }
  // Console marking is reset so later tests in the fixture see redirected output.
  out.console = false;
}

#ifndef _WIN32
// Another account on the same computer plants what it can where the archive
// used to go (a file, a named pipe, a folder, a link), and rewrites every patch
// it can reach with an unsigned one while the check runs: the check installs
// exactly the signed bytes. Runs the other account as uid 65534 through setpriv.
TEST_F(UpdateCheckTest, AnotherAccountCannotPlantOrRewriteTheArchive) {
  // setpriv runs commands under uid 65534, which only root may do.
  if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs root and setpriv to act as a second account (uid 65534)";
  }
  const std::string evil =
      build_zip({{.name = "main.py", .data = "evil"}, {.name = "lib/util.py", .data = "x"}});
  tree.file("evil.zip", evil);
  // Others may read and enter the test tree, so the second account can read evil.zip and the
  // rewrite script.
  fs::permissions(tree.root(), fs::perms::owner_all | fs::perms::group_exec |
                                   fs::perms::others_exec | fs::perms::group_read |
                                   fs::perms::others_read);
  fs::permissions(tree / "evil.zip", fs::perms::owner_read | fs::perms::others_read);
  // The temporary folder is writable by everyone with the sticky bit, like a shared temporary
  // folder, so the second account can create entries there but not remove others'.
  fs::permissions(temp_dir, fs::perms::all | fs::perms::sticky_bit);
  server.serve("patch.zip.sig", damsul::testing::sign(damsul::testing::test_key(), patch));
  const std::string other = "setpriv --reuid=65534 --regid=65534 --clear-groups -- sh -c ";
  // The name a 2.0 archive would have taken directly in the temporary folder. Each case plants
  // something there first.
  const std::string planted = (temp_dir / "damsul_patch_2.0.zip").string();
  const struct {
    const char* name;
    std::string plant;  // shell words run as the other account
  } cases[] = {
      {"a file", "cp '" + (tree / "evil.zip").string() + "' '" + planted + "'"},
      {"a named pipe", "mkfifo '" + planted + "'"},
      {"a folder", "mkdir '" + planted + "'"},
      {"a link to the other account's file", "cp '" + (tree / "evil.zip").string() + "' '" +
                                                 (temp_dir / "mine.zip").string() +
                                                 "' && ln -s mine.zip '" + planted + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out();
    tree.file("install/_internal/update_key.pem", damsul::testing::test_key().public_pem);
    // The plant must succeed, or the case would prove nothing.
    ASSERT_EQ(std::system((other + "\"" + c.plant + "\"").c_str()), 0);
    // Every patch file the other account can reach is rewritten, again and again.
    const fs::path stop = temp_dir / "stop";
    const fs::path stopped = temp_dir / "stopped";
    // As the second account, the script keeps copying evil.zip over every regular file it can
    // reach under damsul_* in the temporary folder until the stop file appears, then touches
    // "stopped".
    const std::string rewriter =
        "while [ ! -e '" + stop.string() + "' ]; do for f in '" + temp_dir.string() +
        "'/damsul_*/* '" + temp_dir.string() + "'/damsul_*; do [ -f \"$f\" ] && cp '" +
        (tree / "evil.zip").string() + "' \"$f\" 2>/dev/null; done; done; touch '" +
        stopped.string() + "'\n";
    std::ofstream(tree / "rewrite.sh") << rewriter;
    fs::permissions(tree / "rewrite.sh", fs::perms::owner_all | fs::perms::others_read);
    // The trailing "&" lets std::system return while the rewriter keeps running during the check.
    ASSERT_EQ(std::system(("setpriv --reuid=65534 --regid=65534 --clear-groups -- sh '" +
                           (tree / "rewrite.sh").string() + "' &")
                              .c_str()),
              0);
    signed_offer(server.url("/file/patch.zip"), patch);
    const bool applied = check_and_apply_update(app());
    std::ofstream(stop).put('x');
    // Waits at most 200 × 0.05 s = 10 s for the rewriter to stop before the next case empties the
    // folder.
    for (int i = 0; i < 200 && !fs::exists(stopped); ++i) {
      std::system("sleep 0.05");
    }
    EXPECT_TRUE(applied) << out.text;
    EXPECT_EQ(content(app()), "new");
    EXPECT_NE(out.text.find("패치 서명 확인 완료"), std::string::npos);
    // The plant is the other account's and stays as it was.
    struct stat planted_stat = {};
    // lstat examines the plant itself, even a link, to show it still exists and belongs to uid
    // 65534.
    EXPECT_EQ(::lstat(planted.c_str(), &planted_stat), 0);
    EXPECT_EQ(planted_stat.st_uid, 65534u);
    // No entry with the "damsul_upd_" prefix may be left in the temporary folder after the check.
    for (const auto& entry : fs::directory_iterator(temp_dir)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("damsul_upd_")) << entry.path();
    }
    // The folder is made again with the sticky bit for the next case, removing the second
    // account's plants and files.
    fs::remove_all(temp_dir);
    fs::create_directories(temp_dir);
    fs::permissions(temp_dir, fs::perms::all | fs::perms::sticky_bit);
  }
}
#endif

#ifndef _WIN32
// Over TLS the service's certificate is verified: a server whose CA is trusted
// is accepted, any other refused (WinHTTP trusts the system's store only).
TEST(UpdateCheckTlsTest, CertificateOfTheTrustedTestCaIsAcceptedAndNoOtherIs) {
  // Two HTTPS servers, each with its own test CA. The client below trusts only one CA per pass.
  HttpTestServer server(HttpTestServer::Scheme::kHttps);
  HttpTestServer other(HttpTestServer::Scheme::kHttps);
  server.serve("check", R"({"update_available": false})");
  const std::optional<std::string> saved = damsul::get_environment_variable("DAMSUL_UPDATE_API");
  damsul::set_environment_variable("DAMSUL_UPDATE_API", server.url("/file"));
  damsul::testing::TempTree tree;
  damsul::testing::CapturingSink out;
  for (const HttpTestServer* trusted : {&server, &other}) {
    Os replaced = os();
    replaced.out = &out;
    // Each client the check makes trusts only the CA of the server taken for this pass.
    replaced.http_client = [ca = trusted->ca_file()](double timeout) {
      return damsul::make_http_client({.timeout_seconds = timeout, .test_ca_file = ca});
    };
    // ScopedOs holds the replaced environment for this pass of the loop only.
    ScopedOs scope(replaced);
    out.text.clear();
    // The app folder does not exist. The reply says no update is available, so a reply that is
    // read ends the check well.
    const bool ended_well = check_and_apply_update(tree / "app");
    EXPECT_EQ(ended_well, trusted == &server) << out.text;
    if (trusted != &server) {
      // A refused certificate shows as the offline line with an "[SSL]" cause.
      EXPECT_NE(out.text.find("[updater] 서버 확인 실패 (오프라인?): [SSL]"), std::string::npos)
          << out.text;
    }
  }
  damsul::set_environment_variable("DAMSUL_UPDATE_API", saved.value_or(""));
}
#endif

// Install files replace this program's own executable: only the updater applies
// them, whether the reply says so or the archive shows it; the app stays as it is.
TEST_F(UpdateCheckTest, AReleaseWithInstallFilesIsHandedToTheUpdater) {
  // The member under "_install/" is what carries_install_files looks for in the "shown by the
  // archive only" case.
  const std::string with_files = build_zip(
      {{.name = "main.py", .data = "new"}, {.name = "_install/DamsulStudio.exe", .data = "x"}});
  server.serve("with_files.zip", with_files);
  const std::string handed =
      "[updater] 설치 파일이 포함된 업데이트 — 업데이트 프로그램(DamsulUpdater.exe)으로 적용합니다";
  // The updater is started from the install root, the parent of "_internal", with the reply's URL
  // and version as arguments.
  const std::string updater = damsul::path_to_utf8(tree / "install" / "DamsulUpdater.exe");
  const std::string url = server.url("/file/with_files.zip");
  const std::string said =
      R"({"update_available": true, "version": "2.0", "install_files": true, "download_url": ")" +
      url + R"("})";
  const struct {
    const char* name;
    std::string body;
    bool start_fails;
    std::vector<std::string> downloads;  // beyond the reply
    bool ended_well;
    std::string last_line;
  } cases[] = {
      {"said by the reply: nothing downloaded", said, false, {}, true, handed},
      {"shown by the archive only", offer(url), false, {"/file/with_files.zip"}, true, handed},
      {"the updater cannot start",
       said,
       true,
       {},
       false,
       "[updater] 업데이트 프로그램을 시작하지 못함: *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out();
    started.clear();
    // Makes start_program fail with ENOENT, so hand_over_to_updater prints the start failure line
    // and returns false.
    if (c.start_fails)
      start_failure.emplace("spawn", ENOENT, 2, "not found", std::vector<fs::path>{updater});
    reply(c.body);
    const std::size_t seen = server.requests().size();
    EXPECT_EQ(check_and_apply_update(app()), c.ended_well);
    start_failure.reset();
    const std::vector<std::string> all = server.requests();
    std::vector<std::string> asked(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    // The first request after `seen` is the reply itself. What remains are the downloads.
    asked.erase(asked.begin());  // the reply
    EXPECT_EQ(asked, c.downloads);
    const std::string last = lines(out.text).back();
    if (c.last_line.ends_with('*')) {
      // The last line must begin with the expected text. The updater was never recorded as
      // started.
      EXPECT_EQ(last.rfind(c.last_line.substr(0, c.last_line.size() - 1), 0), 0u) << out.text;
      EXPECT_TRUE(started.empty());
    } else {
      EXPECT_EQ(last, c.last_line) << out.text;
      // The updater's path and arguments as recorded, exactly one start per case that ends well.
      EXPECT_EQ(
          started,
          (std::vector<std::vector<std::string>>{{updater, "--url", url, "--version", "2.0"}}));
    }
    EXPECT_EQ(content(app()), "old");
    // Install files never reach the app folder, whether or not the archive was downloaded.
    EXPECT_FALSE(fs::exists(app() / "_install"));
    EXPECT_EQ(content(backup()), "absent");
  }
}

}  // namespace
}  // namespace launcher
