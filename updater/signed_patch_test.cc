// Signed patches through the whole updater sequence, against a loopback server:
// each row serves an archive and its ".sig", and shows the run's end, the logged
// error, the advice, the requests made and what stays on disk.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "common/crypto/base64.h"
#include "common/crypto/sha256.h"
#include "common/crypto/test_signer.h"
#include "common/http/http_client.h"
#include "common/http/http_test_server.h"
#include "common/install/delta_testing.h"
#include "common/testing/zip_builder.h"
#include "updater/apply_patch.h"
#include "updater/download.h"
#include "updater/driver.h"
#include "updater/recover.h"
#include "updater/test_fixture.h"

namespace updater {
namespace {

using damsul::testing::other_test_key;
using damsul::testing::sign;
using damsul::testing::test_key;

// The app's entry script before any patch; a refused patch must leave it as is.
const char* const kOldEntry = "print('old')\n";
// The console advice expected after a signature failure.
const char* const kSignatureAdvice =
    "→ 받은 업데이트가 공식 배포처에서 서명한 파일이 아니어서 적용하지 않았습니다.";
// The start of the console advice expected when the install's key file cannot be used.
const char* const kKeyAdvice = "→ 설치 폴더의 업데이트 공개 키(_internal\\update_key.pem)를";

// A patch with a stored member, so that one flipped bit of it survives as is.
std::string patch_archive(char data_byte) {
  // Only main.py is deflated; config.py and data.bin are stored, so calls with another data_byte
  // give archives that differ only in data.bin's bytes.
  return build_zip({{.name = "main.py", .data = "print('new')\n", .deflate = true},
                    {.name = "config.py", .data = "CONFIG = {'version': '2.0.0'}\n"},
                    {.name = "data.bin", .data = std::string(4096, data_byte)}});
}

std::string flip_bit_in_signature(const std::string& text) {
  // The optional is dereferenced unchecked, so the text must be valid base64.
  std::string der = *damsul::decode_base64(text);
  // Flips the lowest bit of the third byte from the end. The result is still base64 of the same
  // length, and the test expects this row to fail as a mismatch, not as a malformed signature.
  der[der.size() - 3] = static_cast<char>(der[der.size() - 3] ^ 0x01);
  return damsul::encode_base64(der);
}

class SignedPatchTest : public testing::UpdaterTest {
 protected:
  SignedPatchTest() {
    tree.file("_internal/app/main.py", kOldEntry);
    // Downloads go through a real HTTP client to the loopback server, so the server's request log
    // shows each fetch.
    os().http = client.get();
    // The install lock is always reported as taken, so a run never waits on it.
    os().take_lock = [](const std::filesystem::path&) { return damsul::NamedLockResult::kTaken; };
  }

  // The updater's whole sequence; ending and starting the app are recorded only.
  int run_updater(const std::string& offered = "2.0.0",
                  const std::string& path = "/file/patch.zip") {
    // The real recovery, apply, stage and install steps run; ending and starting the app only
    // append to calls and report success, and the app is always reported as running.
    const DriverSteps steps = {
        .kill_app =
            [this](const fs::path&, std::uint32_t) {
              calls.push_back("kill_app");
              return true;
            },
        .recover = recover,
        .apply_patch = apply_patch,
        .stage_patch = stage_patch,
        .install_staged = install_staged_patch,
        .keep_for_next_start = keep_staged_patch_for_next_start,
        .relaunch =
            [this](const fs::path&) {
              calls.push_back("relaunch");
              return true;
            },
        .app_running = [] { return true; },
    };
    // run returns the process status the tests compare: 0 when the patch went in, 1 otherwise.
    return run({.url = server.url(path), .version = offered, .pid = 0, .root = ""}, tree.root(),
               steps);
  }

  // What the install and the temporary folder hold beside the app's entry script.
  Lines leftovers() const {
    // An empty result means a run left no downloads, staging folders or kept pieces in either
    // folder.
    Lines names;
    for (const auto& folder : {internal(), temp_dir}) {
      // directory_iterator throws when a folder is missing, so both folders must exist.
      for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The applied version is kept by design once a patch went in.
        if (name != "app" && name != "update_key.pem" && name != "_updater.log" &&
            name != "applied_version") {
          names.push_back(name);
        }
      }
    }
    return names;
  }

  // The requests made since the last call.
  Lines new_requests() {
    const Lines all = server.requests();
    // Slices off the requests already seen; calling this before a run discards earlier rows'
    // requests.
    const Lines fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_requests_), all.end());
    seen_requests_ = all.size();
    return fresh;
  }

  damsul::testing::HttpTestServer server;
  // A 2-second timeout keeps a stalled loopback request from holding up a test.
  std::unique_ptr<damsul::HttpClient> client = damsul::make_http_client({.timeout_seconds = 2});
  // The order of the recorded kill_app and relaunch steps, cleared per row.
  Lines calls;

 private:
  std::size_t seen_requests_ = 0;
};

TEST_F(SignedPatchTest, OnlyAPatchSignedWithTheInstallsKeyIsApplied) {
  // A public key in the install makes a signature mandatory for every patch.
  tree.file("_internal/update_key.pem", test_key().public_pem);
  const std::string archive = patch_archive('a');
  const std::string signature = sign(test_key(), archive);
  const std::string mismatch = "서명이 받은 파일과 맞지 않음(키 4bd9902ce0639c21)";
  const struct {
    const char* name;
    std::string served_archive;
    // std::nullopt withdraws the .sig, so the server answers 404.
    std::optional<std::string> served_signature;  // nothing: no .sig on the server
    std::string reason;                           // empty: the patch is applied
  } rows[] = {
      {"valid signature", archive, signature, ""},
      {"signature of another archive", archive, sign(test_key(), patch_archive('b')), mismatch},
      // The same bytes but one bit of a stored member, its CRC made right again:
      // only the signature can tell.
      {"one bit of a member flipped, CRC fixed up", patch_archive('c'), signature, mismatch},
      {"one bit of the signature flipped", archive, flip_bit_in_signature(signature), mismatch},
      {"truncated signature", archive, signature.substr(0, 40), "서명의 형식이 잘못됨"},
      {"empty signature", archive, "", "서명 파일이 비어 있음"},
      {"no base64", archive, "<html>not here</html>", "서명 파일이 base64 글이 아님"},
      {"no signature (404)", archive, std::nullopt,
       "서명 파일을 받지 못함(HTTPError: HTTP Error 404: Not Found)"},
      {"signature made with another key", archive, sign(other_test_key(), archive), mismatch},
  };
  // Rows share one install, so each row restores what the previous one may have changed.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The valid row installs the new main.py, so the old entry is rewritten before each row.
    tree.file("_internal/app/main.py", kOldEntry);
    server.serve("patch.zip", row.served_archive);
    if (row.served_signature) {
      server.serve("patch.zip.sig", *row.served_signature);
    } else {
      server.withdraw("patch.zip.sig");
    }
    console.text.clear();
    calls.clear();
    // Drops the earlier rows' requests so the checks below see only this run's.
    new_requests();

    const int status = run_updater();
    // The log is read and then removed, so each row's find calls see only its own lines.
    const std::string log = read_file(_log_path(tree.root()));
    fs::remove(_log_path(tree.root()));
    // An attempt fetches the archive first, then its signature.
    const Lines one_attempt = {"/file/patch.zip", "/file/patch.zip.sig"};
    if (row.reason.empty()) {
      EXPECT_EQ(status, 0);
      EXPECT_NE(log.find("패치 서명 확인 완료 (키 4bd9902ce0639c21)"), std::string::npos);
      EXPECT_EQ(read_file(internal() / "app" / "main.py"), "print('new')\n");
      EXPECT_EQ(new_requests(), one_attempt);
      continue;
    }
    // A signature failure is retried: three whole attempts, the third logged as "3/3", and the run
    // then ends with status 1.
    EXPECT_EQ(status, 1);
    const std::string error = "SignatureError: 패치 서명 확인 실패: " + row.reason;
    EXPECT_NE(log.find("다운로드 재시도 3/3: " + error), std::string::npos) << log;
    EXPECT_NE(log.find("업데이트 오류: " + error), std::string::npos) << log;
    // No success line for a refused signature, with or without the key part.
    EXPECT_EQ(log.find("서명 확인 완료"), std::string::npos);
    EXPECT_NE(console.text.find(kSignatureAdvice), std::string::npos) << console.text;
    // Three whole attempts, then the old app untouched and nothing left behind.
    Lines three_attempts;
    for (int i = 0; i < 3; ++i) {
      three_attempts.insert(three_attempts.end(), one_attempt.begin(), one_attempt.end());
    }
    EXPECT_EQ(new_requests(), three_attempts);
    EXPECT_EQ(read_file(internal() / "app" / "main.py"), kOldEntry);
    EXPECT_EQ(leftovers(), Lines{});
    // Even on failure, the app is ended and then started again.
    EXPECT_EQ(calls, (Lines{"kill_app", "relaunch"}));
  }
}

TEST_F(SignedPatchTest, KeyFileThatIsNoKeyStopsBeforeAnythingIsEnded) {
  server.serve("patch.zip", patch_archive('a'));
  // Garbage, an empty file and a private key all fail as a public key.
  for (const std::string& key_text :
       std::vector<std::string>{"not a key", "", test_key().private_pem}) {
    tree.file("_internal/update_key.pem", key_text);
    console.text.clear();
    calls.clear();
    EXPECT_EQ(run_updater(), 1);
    const std::string log = read_file(_log_path(tree.root()));
    fs::remove(_log_path(tree.root()));
    EXPECT_NE(log.find("업데이트 오류: UpdateKeyError: 업데이트 공개 키를 쓸 수 없음("),
              std::string::npos)
        << log;
    // The closing summary records that the patch failed and no relaunch happened.
    EXPECT_NE(log.find("=== 종료 (패치성공=False, 상태=fail, 재실행=False) ==="),
              std::string::npos);
    EXPECT_NE(console.text.find(kKeyAdvice), std::string::npos) << console.text;
    // The key is checked before the app is ended or anything is downloaded, so calls and requests
    // stay empty.
    EXPECT_EQ(calls, Lines{});  // nothing ended, nothing started
    EXPECT_EQ(new_requests(), Lines{});
    EXPECT_EQ(read_file(internal() / "app" / "main.py"), kOldEntry);
    EXPECT_EQ(leftovers(), Lines{});
  }
}

// With a key, a signed archive is taken only as the version it was offered as,
// and never below what the install runs or ever ran; a refusal is final (one
// attempt), leaves the app as it was and starts it again.
TEST_F(SignedPatchTest, SignedReleasesAreTakenInOrder) {
  tree.file("_internal/update_key.pem", test_key().public_pem);
  // Each release's entry script names its version, so the installed entry shows which archive went
  // in.
  const auto release = [](const std::string& version) {
    return damsul::testing::app_release(version, "print('" + version + "')\n");
  };
  const struct {
    const char* name;
    std::string installed;
    std::optional<std::string> ever_applied;
    std::string archive_version, offered;
    std::string refusal;  // empty: applied
  } cases[] = {
      {"newer", "1.0.0", std::nullopt, "2.0.0", "2.0.0", ""},
      {"the same version: a repair", "2.0.0", std::nullopt, "2.0.0", "2.0.0", ""},
      {"older", "3.0.0", std::nullopt, "2.0.0", "2.0.0",
       "받은 패치 v2.0.0이(가) 설치된 v3.0.0보다 낮음"},
      {"a signed 1.0 archive offered as 2.0", "1.0.0", std::nullopt, "1.0.0", "2.0.0",
       "받은 패치는 v1.0.0인데 v2.0.0(으)로 안내됨"},
      {"an app damaged after reaching 3.0 refuses 2.0", "1.0.0", "3.0.0", "2.0.0", "2.0.0",
       "받은 패치 v2.0.0이(가) 설치된 v3.0.0보다 낮음"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case so an earlier case's applied version does not raise the floor for the next.
    fs::remove(internal() / "applied_version");
    tree.file("_internal/app/main.py", kOldEntry);
    tree.file("_internal/app/config.py", "CONFIG = {'version': '" + c.installed + "'}\n");
    // applied_version records the highest version ever applied; a lower archive is refused even
    // when config.py states an older version.
    if (c.ever_applied) tree.file("_internal/applied_version", *c.ever_applied + "\n");
    const std::string archive = release(c.archive_version);
    server.serve("patch.zip", archive);
    server.serve("patch.zip.sig", sign(test_key(), archive));
    console.text.clear();
    calls.clear();
    new_requests();
    // The offered version can differ from the archive's own, which the fourth case uses.
    const int status = run_updater(c.offered);
    const std::string log = read_file(_log_path(tree.root()));
    fs::remove(_log_path(tree.root()));
    // Ended and started again whether the release is taken or refused.
    EXPECT_EQ(calls, (Lines{"kill_app", "relaunch"}));
    if (c.refusal.empty()) {
      EXPECT_EQ(status, 0) << log;
      EXPECT_EQ(read_file(internal() / "app" / "main.py"), "print('" + c.archive_version + "')\n");
      EXPECT_NE(log.find("패치 버전 확인 완료 (v" + c.archive_version + ")"), std::string::npos);
      // A taken release records its version as the new floor.
      EXPECT_EQ(read_file(internal() / "applied_version"), c.archive_version + "\n");
      continue;
    }
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("업데이트 오류: VersionError: 패치 버전 확인 실패: " + c.refusal),
              std::string::npos)
        << log;
    // A version refusal is final: no retry line, and only one archive and signature fetch.
    EXPECT_EQ(log.find("다운로드 재시도"), std::string::npos);
    EXPECT_EQ(new_requests(), (Lines{"/file/patch.zip", "/file/patch.zip.sig"}));
    EXPECT_NE(console.text.find("→ 받은 업데이트가 설치된 버전보다 오래되었거나"),
              std::string::npos);
    EXPECT_EQ(read_file(internal() / "app" / "main.py"), kOldEntry);
  }
}

TEST_F(SignedPatchTest, WithoutAKeyNoSignatureIsAskedFor) {
  server.serve("patch.zip", patch_archive('a'));
  // Without a key file nothing is signature-checked, and only the archive is fetched.
  EXPECT_EQ(run_updater(), 0);
  EXPECT_EQ(read_file(internal() / "app" / "main.py"), "print('new')\n");
  EXPECT_EQ(new_requests(), Lines{"/file/patch.zip"});
  // No line of the log mentions a signature.
  EXPECT_EQ(read_file(_log_path(tree.root())).find("서명"), std::string::npos);

  // A failing archive: still one request per attempt, never a signature's.
  server.serve("patch.zip", "no archive");
  EXPECT_EQ(run_updater(), 1);
  // A bad archive is still retried three times, one archive request each.
  EXPECT_EQ(new_requests(), Lines(3, "/file/patch.zip"));
}

// A delta (its address the publisher's name for one) applied on a signed
// install; whatever keeps it from serving, the full archive beside it is taken
// at once, the delta never fetched twice. The request log shows each download.
TEST_F(SignedPatchTest, ADeltaThatCannotServeGivesWayToTheFullArchive) {
  tree.file("_internal/update_key.pem", test_key().public_pem);
  const std::string old_config = "CONFIG = {'version': '1.0.0'}\n";
  const std::string util = "def f(): pass\n";
  const std::string full =
      build_zip({{.name = "config.py", .data = "CONFIG = {'version': '2.0.0'}\n"},
                 {.name = "lib/util.py", .data = util},
                 {.name = "main.py", .data = "print('new')\n"}});
  // The delta names the full archive's SHA-256 and size beside it; the DeltaBaseMismatch row shows
  // it depends on the installed lib/util.py.
  const std::string delta = damsul::testing::delta_archive(
      {{"config.py", "CONFIG = {'version': '2.0.0'}\n"},
       {"lib/util.py", util, "lib/util.py"},
       {"main.py", "print('new')\n"}},
      {.archive_sha256 = damsul::hex(damsul::sha256(full)), .archive_size = full.size()});
  std::string flipped = delta;
  // One bit in the middle of the delta; the served .sig stays that of the intact delta, so its
  // signature is refused.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
  // The run is pointed at this delta name; the full archive is then fetched from app-2.0.0.zip
  // beside it.
  const std::string name = "app-1.0.0-to-2.0.0.delta.zip";
  const Lines delta_only = {"/file/" + name, "/file/" + name + ".sig"};
  const Lines full_only = {"/file/app-2.0.0.zip", "/file/app-2.0.0.zip.sig"};
  // The delta's requests followed by one attempt at the full archive.
  const auto both = [&](Lines first) {
    first.insert(first.end(), full_only.begin(), full_only.end());
    return first;
  };
  const std::string gave_way = "델타 패치를 쓸 수 없음 — 전체 패치로 진행: ";
  const struct {
    const char* name;
    std::optional<std::string> served_delta;  // nothing: 404
    bool full_served;
    std::string installed_util;
    Lines requests;
    std::string fallback;  // the fallback line's reason; empty: none
    bool applied;
  } rows[] = {
      {"the delta applied", delta, true, util, delta_only, "", true},
      {"the delta missing (404)", std::nullopt, true, util, both({"/file/" + name}),
       "HTTPError: HTTP Error 404: Not Found", true},
      {"a bit of the delta flipped: its signature refused", flipped, true, util, both(delta_only),
       "SignatureError: 패치 서명 확인 실패: 서명이 받은 파일과 맞지 않음", true},
      {"an installed file edited by the user", delta, true, "def g(): pass\n", both(delta_only),
       "DeltaBaseMismatch: 설치된 앱의 lib/util.py: 내용이 다름", true},
      {"the full archive missing too",
       std::nullopt,
       false,
       util,
       {"/file/" + name, "/file/app-2.0.0.zip", "/file/app-2.0.0.zip", "/file/app-2.0.0.zip"},
       "HTTPError: HTTP Error 404: Not Found",
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The app folder is rebuilt per row so the edited util.py of one row does not reach the next.
    fs::remove_all(internal() / "app");
    fs::remove(internal() / "applied_version");
    tree.file("_internal/app/main.py", kOldEntry);
    tree.file("_internal/app/config.py", old_config);
    tree.file("_internal/app/lib/util.py", row.installed_util);
    if (row.served_delta) {
      server.serve(name, *row.served_delta);
      // Always the intact delta's signature, whatever bytes are served.
      server.serve(name + ".sig", sign(test_key(), delta));
    } else {
      server.withdraw(name);
    }
    if (row.full_served) {
      server.serve("app-2.0.0.zip", full);
      server.serve("app-2.0.0.zip.sig", sign(test_key(), full));
    } else {
      server.withdraw("app-2.0.0.zip");
    }
    // A piece of a full archive an earlier run kept: of no more use once applied.
    const fs::path kept = patch_keeping(tree.root()).folder;
    fs::create_directories(kept);
    std::ofstream(kept / "patch.zip") << "an earlier run's piece";
    new_requests();
    const int status = run_updater("2.0.0", "/file/" + name);
    const std::string log = read_file(_log_path(tree.root()));
    fs::remove(_log_path(tree.root()));
    EXPECT_EQ(new_requests(), row.requests);
    // The give-way line appears exactly when a row expects a fallback reason.
    EXPECT_EQ(log.find(gave_way) == std::string::npos, row.fallback.empty()) << log;
    // The delta's one attempt says nothing but the line that gives way.
    EXPECT_EQ(log.find("다운로드 재시도 1/1"), std::string::npos) << log;
    if (!row.fallback.empty()) {
      EXPECT_NE(log.find(gave_way + row.fallback), std::string::npos) << log;
    }
    // Whatever the outcome, starting the app again is the last step.
    EXPECT_EQ(calls.back(), "relaunch");
    if (row.applied) {
      EXPECT_EQ(status, 0) << log;
      EXPECT_EQ(read_file(internal() / "app" / "main.py"), "print('new')\n");
      EXPECT_EQ(read_file(internal() / "app" / "lib" / "util.py"), util);
      EXPECT_EQ(read_file(internal() / "applied_version"), "2.0.0\n");
      // The kept piece of the full archive is removed once a patch is applied.
      EXPECT_FALSE(fs::exists(kept));
    } else {
      EXPECT_EQ(status, 1) << log;
      EXPECT_NE(log.find("업데이트 오류: HTTPError"), std::string::npos) << log;
      EXPECT_EQ(read_file(internal() / "app" / "main.py"), kOldEntry);
      EXPECT_EQ(read_file(internal() / "app" / "lib" / "util.py"), row.installed_util);
    }
    EXPECT_EQ(leftovers(), Lines{});
  }
}

// A release signed with the install's key may carry a new key: from the next
// update on, only the new key is accepted. A new key signed by anyone else is
// refused with the rest of its release.
TEST_F(SignedPatchTest, AReleaseRotatesTheKeyForTheUpdatesAfterIt) {
  tree.file("_internal/update_key.pem", test_key().public_pem);
  // The launcher beside the install must come through every step unchanged.
  tree.file("DamsulStudio.exe", "launcher");
  const auto release = [](const std::string& version, const damsul::testing::TestKey* new_key) {
    std::vector<damsul::testing::ZipEntry> entries = {
        {.name = "main.py", .data = "print('" + version + "')\n"},
        {.name = "config.py", .data = "CONFIG = {'version': '" + version + "'}\n"}};
    if (new_key) {
      // A release carries its new key as this archive member.
      entries.push_back({.name = "_install/_internal/update_key.pem", .data = new_key->public_pem});
    }
    return build_zip(entries);
  };
  // Steps run in order on one install, so each starts from the key and app the one before left.
  const struct {
    const char* name;
    std::string version;
    const damsul::testing::TestKey* new_key;
    const damsul::testing::TestKey& signer;
    int status;
    std::string app;  // the version the app states afterwards
    // A refused release leaves the old key in place, even when it carried a new one.
    const damsul::testing::TestKey& key_after;
  } steps[] = {
      {"a new key signed with a foreign key", "2.0.0", &other_test_key(), other_test_key(), 1,
       "old", test_key()},
      {"a new key signed with the install's key", "2.0.0", &other_test_key(), test_key(), 0,
       "2.0.0", other_test_key()},
      {"the next release signed with the old key", "3.0.0", nullptr, test_key(), 1, "2.0.0",
       other_test_key()},
      {"the next release signed with the new key", "3.0.0", nullptr, other_test_key(), 0, "3.0.0",
       other_test_key()},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const std::string archive = release(step.version, step.new_key);
    server.serve("patch.zip", archive);
    server.serve("patch.zip.sig", sign(step.signer, archive));
    // The release is offered as its own version, so only the signature decides.
    EXPECT_EQ(run_updater(step.version), step.status);
    const std::string entry = read_file(internal() / "app" / "main.py");
    // "old" stands for the unpatched entry script.
    EXPECT_EQ(entry, step.app == "old" ? kOldEntry : "print('" + step.app + "')\n");
    EXPECT_EQ(read_file(internal() / "update_key.pem"), step.key_after.public_pem);
    EXPECT_EQ(read_file(tree.root() / "DamsulStudio.exe"), "launcher");
  }
}

}  // namespace
}  // namespace updater
