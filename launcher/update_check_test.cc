#include "launcher/update_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/environment.h"
#include "common/error.h"
#include "common/http/http_test_server.h"
#include "common/testing/fakes.h"
#include "common/testing/temp_tree.h"
#include "common/testing/zip_builder.h"
#include "launcher/os.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using damsul::testing::build_zip;
using damsul::testing::HttpTestServer;
using damsul::testing::read_file;

// What a folder holds: the entry script's text, "incomplete" or "absent".
std::string content(const fs::path& folder) {
  if (!fs::exists(folder)) return "absent";
  if (!fs::exists(folder / "main.py")) return "incomplete";
  return read_file(folder / "main.py");
}

// An expected text ending in "*" is a prefix.
bool matches(const std::string& actual, const std::string& expected) {
  if (expected.ends_with('*')) return actual.starts_with(expected.substr(0, expected.size() - 1));
  return actual == expected;
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  UpdateCheckTest() {
    saved_api_ = damsul::get_environment_variable("DAMSUL_UPDATE_API");
    server.serve("patch.zip", build_zip({{.name = "main.py", .data = "new"},
                                         {.name = "lib/util.py", .data = "x"}}));
    server.serve("damaged.zip", build_zip({{.name = "main.py", .data = "new"},
                                           {.name = "lib/util.py", .data = "x", .crc = 7}}));
    server.serve("unsafe.zip", build_zip({{.name = "main.py", .data = "new"},
                                          {.name = "../escaped.py", .data = "x"},
                                          {.name = "C:/drive.py", .data = "x"}}));
  }
  ~UpdateCheckTest() override {
    damsul::set_environment_variable("DAMSUL_UPDATE_API", saved_api_.value_or(""));
  }

  fs::path app() const { return tree / "install" / "_internal" / "app"; }
  fs::path backup() const { return tree / "install" / "_internal" / "app_backup"; }

  void lay_out() {
    fs::remove_all(tree / "install");
    tree.file("install/_internal/app/main.py", "old");
    tree.file("install/_internal/app/config.py", "CONFIG = {'version': '1.0.0'}\n");
    for (const auto& entry : fs::directory_iterator(temp_dir)) fs::remove_all(entry.path());
    out.text.clear();
    err.text.clear();
  }

  /// A reply offering version 2.0 at `url`.
  static std::string offer(const std::string& url) {
    return R"({"update_available": true, "version": "2.0", "download_url": ")" + url + R"("})";
  }

  /// The reply the service gives; the check's address then names it.
  void reply(const std::string& body) {
    server.serve("check", body);
    damsul::set_environment_variable("DAMSUL_UPDATE_API", server.url("/file"));
  }

  std::vector<std::string> lines(const std::string& text) const {
    std::vector<std::string> result;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      result.push_back(text.substr(start, end - start));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return result;
  }

  HttpTestServer server;
  damsul::testing::TempTree tree;
  fs::path temp_dir = tree.folder("system_temp");
  damsul::testing::TempFolderFileSystem files{temp_dir};
  damsul::testing::CapturingSink out, err;

 private:
  Os fakes() {
    Os replaced = os();
    replaced.fs = &files;
    replaced.out = &out;
    replaced.err = &err;
    return replaced;
  }
  std::optional<std::string> saved_api_;
  ScopedOs scope_{fakes()};
};

TEST_F(UpdateCheckTest, RepliesAndWhatStaysOnDisk) {
  const std::string current = "[updater] 현재 버전: v1.0.0";
  const std::string offline = "[updater] 서버 확인 실패 (오프라인?): *";
  const std::string found = "[updater] 새 버전 v2.0 발견!";
  const std::string fetching = "[updater] 패치 다운로드 중...";
  const struct {
    const char* name;
    std::function<void()> arrange;
    bool ended_well;
    std::vector<std::string> out;
    std::string err;  // empty: nothing; ending in '*': a prefix
    std::string app, backup;
    std::vector<std::string> temp;  // what the temporary folder holds after
  } cases[] = {
      {"unreachable",
       [&] { damsul::set_environment_variable("DAMSUL_UPDATE_API", "http://127.0.0.1:1/api"); },
       false,
       {current, offline},
       "",
       "old",
       "absent",
       {}},
      {"error status",
       [&] { damsul::set_environment_variable("DAMSUL_UPDATE_API", server.url("/status/500")); },
       false,
       {current, offline},
       "",
       "old",
       "absent",
       {}},
      {"not JSON",
       [&] { reply("<html>maintenance</html>"); },
       false,
       {current, offline},
       "",
       "old",
       "absent",
       {}},
      {"invalid UTF-8",
       [&] { reply("{\"version\": \"\xff\"}"); },
       false,
       {current, offline},
       "",
       "old",
       "absent",
       {}},
      {"JSON but no object",
       [&] { reply("[true]"); },
       false,
       {current, offline},
       "",
       "old",
       "absent",
       {}},
      {"up to date",
       [&] { reply(R"({"update_available": false, "version": "9"})"); },
       true,
       {current, "[updater] 최신 버전입니다."},
       "",
       "old",
       "absent",
       {}},
      {"null counts as false",
       [&] { reply(R"({"update_available": null})"); },
       true,
       {current, "[updater] 최신 버전입니다."},
       "",
       "old",
       "absent",
       {}},
      {"an update without anything else",
       [&] { reply(R"({"update_available": true})"); },
       true,
       {current, "[updater] 새 버전 v? 발견!", "[updater] 다운로드 URL 없음. 업데이트 스킵."},
       "",
       "old",
       "absent",
       {}},
      {"release notes",
       [&] {
         reply(R"({"update_available": 1, "version": "2.0", "release_notes": "첫째\n\n둘째\n"})");
       },
       true,
       {current, found, "[updater]   첫째", "[updater]   ", "[updater]   둘째",
        "[updater] 다운로드 URL 없음. 업데이트 스킵."},
       "",
       "old",
       "absent",
       {}},
      {"applied",
       [&] { reply(offer(server.url("/file/patch.zip"))); },
       true,
       {current, found, fetching, "[updater] 다운로드 완료 (0 KB)",
        "[updater] v2.0 패치 적용 완료!"},
       "",
       "new",
       "absent",
       {}},
      {"damaged archive: restored from the backup",
       [&] { reply(offer(server.url("/file/damaged.zip"))); },
       false,
       {current, found, fetching, "[updater] 다운로드 완료 (0 KB)",
        "[updater] 복원 완료. 기존 버전으로 실행합니다."},
       "[updater] 패치 적용 실패, 복원 중: *",
       "old",
       "old",
       {}},
      {"members reaching outside stay inside",
       [&] { reply(offer(server.url("/file/unsafe.zip"))); },
       true,
       {current, found, fetching, "[updater] 다운로드 완료 (0 KB)",
        "[updater] v2.0 패치 적용 완료!"},
       "",
       "new",
       "absent",
       {}},
      {"download cut short",
       [&] { reply(offer(server.url("/cut/patch.zip"))); },
       false,
       {current, found, fetching, "[updater] 다운로드 실패: *"},
       "",
       "old",
       "absent",
       {"damsul_patch_2.0.zip"}},
      {"plain http to another computer",
       [&] { reply(offer("http://example.com/p.zip")); },
       false,
       {current, found, fetching, "[updater] 다운로드 실패: plain http*"},
       "",
       "old",
       "absent",
       {}},
      {"a version that would leave the temporary folder",
       [&] {
         reply(R"({"update_available": true, "version": "../../x", "download_url": ")" +
               server.url("/cut/patch.zip") + R"("})");
       },
       false,
       {current, "[updater] 새 버전 v../../x 발견!", fetching, "[updater] 다운로드 실패: *"},
       "",
       "old",
       "absent",
       {"damsul_patch_.._.._x.zip"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out();
    c.arrange();
    EXPECT_EQ(check_and_apply_update(app()), c.ended_well);
    const auto shown = lines(out.text);
    EXPECT_EQ(shown.size(), c.out.size()) << out.text;
    for (std::size_t i = 0; i < std::min(shown.size(), c.out.size()); ++i) {
      EXPECT_TRUE(matches(shown[i], c.out[i])) << shown[i] << "\nexpected " << c.out[i];
    }
    if (c.err.empty()) {
      EXPECT_EQ(err.text, "");
    } else {
      EXPECT_TRUE(matches(err.text, c.err)) << err.text;
    }
    EXPECT_EQ(content(app()), c.app);
    EXPECT_EQ(content(backup()), c.backup);
    std::vector<std::string> temp;
    for (const auto& entry : fs::directory_iterator(temp_dir)) {
      temp.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(temp, c.temp);
    EXPECT_FALSE(fs::exists(app().parent_path() / "escaped.py"));
  }
}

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
      if (p.filename() == "app" && ++made_app == 2) {
        throw damsul::OsError::from_errno("create folder", EACCES, {p});
      }
      ForwardingFileSystem::create_output_folder(p);
    }
    int made_app = 0;
  } no_second_app{files};
  os().fs = &no_second_app;
  EXPECT_FALSE(check_and_apply_update(app()));
  os().fs = &files;
  EXPECT_TRUE(err.text.starts_with("[updater] 패치 적용 실패, 복원 중: ")) << err.text;
  EXPECT_NE(err.text.find("\n[updater] 복원 실패: "), std::string::npos) << err.text;
  EXPECT_EQ(out.text.find("복원 완료"), std::string::npos);
  EXPECT_EQ(content(backup()), "old");
  EXPECT_TRUE(fs::is_empty(temp_dir));
}

#ifndef _WIN32
// Over TLS the service's certificate is verified: a server whose CA is trusted
// is accepted, any other refused (WinHTTP trusts the system's store only).
TEST(UpdateCheckTlsTest, CertificateOfTheTrustedTestCaIsAcceptedAndNoOtherIs) {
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
    replaced.http_client = [ca = trusted->ca_file()](double timeout) {
      return damsul::make_http_client({.timeout_seconds = timeout, .test_ca_file = ca});
    };
    ScopedOs scope(replaced);
    out.text.clear();
    const bool ended_well = check_and_apply_update(tree / "app");
    EXPECT_EQ(ended_well, trusted == &server) << out.text;
    if (trusted != &server) {
      EXPECT_NE(out.text.find("[updater] 서버 확인 실패 (오프라인?): [SSL]"), std::string::npos)
          << out.text;
    }
  }
  damsul::set_environment_variable("DAMSUL_UPDATE_API", saved.value_or(""));
}
#endif

}  // namespace
}  // namespace launcher
