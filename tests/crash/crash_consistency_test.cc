// Whatever instant a program dies, the next start of either serves a complete
// app. Each operation runs once to count its mutating file-system calls, then once
// per call N with the tree frozen at N, as a killed process leaves it. On each
// frozen tree the launcher starts, then the updater runs again with a good patch:
// the launcher must find a complete app (the old one or the new one, never a mix,
// never none), the updater must install the new one and leave nothing behind, and
// nothing outside the install may change.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "common/base/error.h"
#include "common/base/interrupt.h"
#include "common/crypto/sha256.h"
#include "common/install/delta_testing.h"
#include "common/testing/cutting_file_system.h"
#include "common/testing/fakes.h"
#include "common/testing/temp_tree.h"
#include "common/testing/zip_builder.h"
#include "launcher/install_repair.h"
#include "launcher/os.h"
#include "launcher/update_check.h"
#include "updater/driver.h"
#include "updater/fake_http_client.h"
#include "updater/fake_processes.h"
#include "updater/os.h"
#include "updater/report.h"

namespace {

namespace fs = std::filesystem;
using damsul::testing::Cut;
using damsul::testing::CuttingFileSystem;
using damsul::testing::read_file;
using Files = std::map<std::string, std::string>;  // relative path -> content

// The old app holds one file of the new one, which a delta takes from it.
const Files kOldApp = {
    {"main.py", "print('old')\n"}, {"old.txt", "old"}, {"lib/util.py", "def f(): pass\n"}};
const Files kNewApp = {{"main.py", "print('new')\n"}, {"lib/util.py", "def f(): pass\n"}};

Files files_below(const fs::path& folder) {
  Files files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[entry.path().lexically_relative(folder).generic_string()] = read_file(entry.path());
    }
  }
  return files;
}

// The entry script first: a cut after it must still not pass for a complete app.
std::string patch_archive() {
  std::vector<damsul::testing::ZipEntry> entries = {
      {.name = "main.py", .data = kNewApp.at("main.py")}};
  for (const auto& [name, data] : kNewApp) {
    if (name != "main.py") entries.push_back({.name = name, .data = data});
  }
  return damsul::testing::build_zip(entries);
}

// A delta from the old app (which states no version: 0.0.0) to the new one: the
// entry script shipped, lib/util.py taken from the old app. `base` names where
// the old app holds lib/util.py's bytes; anywhere else they are not, and the
// installed app is then no base for the delta.
std::string delta_archive(const std::string& base = "lib/util.py") {
  return damsul::testing::delta_archive(
      {{"lib/util.py", kNewApp.at("lib/util.py"), base}, {"main.py", kNewApp.at("main.py")}},
      {.from = "0.0.0", .to = "2.0"});
}

// Install files the release replaces (two the install has, one it has not) as
// the install holds them before and after; "" for none.
const Files kOldInstall = {{"DamsulStudio.exe", "old launcher"},
                           {"DamsulUpdater.exe", "old updater"},
                           {"_internal/runtime.dll", ""}};
const Files kNewInstall = {{"DamsulStudio.exe", "new launcher"},
                           {"DamsulUpdater.exe", "new updater"},
                           {"_internal/runtime.dll", "new runtime"}};

// The new app with the new install files under _install/.
std::string release_with_install_files() {
  std::vector<damsul::testing::ZipEntry> entries = {
      {.name = "main.py", .data = kNewApp.at("main.py")}};
  for (const auto& [name, data] : kNewApp) {
    if (name != "main.py") entries.push_back({.name = name, .data = data});
  }
  for (const auto& [name, data] : kNewInstall) {
    entries.push_back({.name = "_install/" + name, .data = data});
  }
  return damsul::testing::build_zip(entries);
}

const char* const kDeltaUrl = "https://updates.example/app-0.0.0-to-2.0.delta.zip";
const char* const kFullUrl = "https://updates.example/app-2.0.zip";

// The update service: the check offers version 2.0 and the archive (and, when
// given, the delta from the old app), the archive's address serves it.
class FakeService : public damsul::HttpClient {
 public:
  FakeService(std::string archive, std::string delta)
      : archive_(std::move(archive)), delta_(std::move(delta)) {}
  void get(const damsul::HttpRequest& request, damsul::HttpBodySink& sink) override {
    const std::string delta_entry =
        R"(, "deltas": [{"from": "0.0.0", "url": "https://x/d.zip", "sha256": ")" +
        damsul::hex(damsul::sha256(delta_)) + R"(", "size": )" + std::to_string(delta_.size()) +
        "}]";
    const std::string reply =
        R"({"update_available": true, "version": "2.0", "download_url": "https://x/p.zip")" +
        (delta_.empty() ? std::string() : delta_entry) + "}";
    const std::string body = request.url.find("/check?") != std::string::npos ? reply
                             : request.url.ends_with("/d.zip")                ? delta_
                                                                              : archive_;
    sink.begin({200, std::to_string(body.size())});
    sink.write(body);
  }

 private:
  std::string archive_;
  std::string delta_;
};

// Fails chosen renames (by "from->to" of their last components) every time, like
// a folder that another program holds.
class HeldFolders : public damsul::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::set<std::string> held;
  void rename_no_replace(const path& src, const path& dst) override {
    if (held.contains(src.filename().string() + "->" + dst.filename().string())) {
      throw damsul::OsError("rename", EACCES, 32, "in use", {src, dst});
    }
    ForwardingFileSystem::rename_no_replace(src, dst);
  }
};

class CrashConsistencyTest : public ::testing::Test {
 protected:
  CrashConsistencyTest() {
    processes.add(1, 0, "explorer.exe");
    processes.add(1000, 1, "damsulupdater.exe");
    processes.add(2000, 1, "damsulupdater.exe");
    http.body = patch_archive();
  }
  ~CrashConsistencyTest() override {
    updater::_fallback_log.clear();
    damsul::clear_interrupt();
  }

  fs::path root() const { return tree / "install"; }
  fs::path internal() const { return root() / "_internal"; }
  fs::path app() const { return internal() / "app"; }

  void lay_out_install() {
    fs::remove_all(root());
    fs::create_directories(temp_dir);
    for (const auto& entry : fs::directory_iterator(temp_dir)) fs::remove_all(entry.path());
    for (const auto& [name, data] : kOldApp) tree.file("install/_internal/app/" + name, data);
    tree.file("install/DamsulStudio.exe", "");
    if (with_install_files) {
      for (const auto& [name, data] : kOldInstall) {
        if (!data.empty()) tree.file("install/" + name, data);
      }
    }
  }

  /// The install files the release replaces, as the install holds them.
  Files install_files() const {
    Files found;
    for (const auto& [name, data] : kNewInstall) {
      const fs::path file = root() / name;
      found[name] = fs::exists(file) ? read_file(file) : "";
    }
    return found;
  }

  /// The updater's whole run on `fs`, in the default order or the one `order`
  /// asks for; the operation's result does not matter.
  void run_updater(damsul::FileSystem& fs, const std::string& order = "") {
    updater::ScopedOs scope(updater_os(fs));
    // The updater works from the temporary folder, which Windows would then keep
    // from being emptied; also when the run is cut off.
    struct BackToTheWorkingFolder {
      fs::path saved = fs::current_path();
      ~BackToTheWorkingFolder() {
        std::error_code ignored;
        fs::current_path(saved, ignored);
      }
    } back;
    updater::_fallback_log.clear();
    std::vector<std::string> args = {"--url", updater_url, "--root", root().string()};
    if (!order.empty()) args.push_back(order);
    updater::main(args, updater::real_driver_steps());
  }

  /// The launcher's online check, as the command runs it: under the lock, after
  /// the repairs of the start.
  void check_online(damsul::FileSystem& fs) {
    launcher::ScopedOs scope(launcher_os(fs));
    launcher::run_update_check(app(), true);
  }

  /// The launcher's start up to the payload: recovery and the staged patch.
  void start_launcher(damsul::FileSystem& fs) {
    launcher::ScopedOs scope(launcher_os(fs));
    launcher::prepare_installed_app(app());
  }

  /// Cuts `operation` at every one of its mutating calls; after each, the
  /// launcher starts and the updater runs again on the frozen tree. Returns the
  /// number of cut points.
  std::size_t cut_everywhere(const std::function<void()>& arrange,
                             const std::function<void(damsul::FileSystem&)>& operation,
                             const std::set<std::string>& may_stay = {},
                             const std::function<void()>& run_again = nullptr) {
    arrange();
    CuttingFileSystem counting(files);
    operation(counting);
    const std::size_t calls = counting.calls().size();
    EXPECT_GT(calls, 0u);
    for (std::size_t n = 1; n <= calls; ++n) {
      arrange();
      processes.remove(1000);
      processes.add(1000, 1, "damsulupdater.exe");
      processes.own = 1000;
      CuttingFileSystem cutting(files);
      cutting.cut_at(n);
      try {
        operation(cutting);
      } catch (const Cut&) {
      }
      SCOPED_TRACE("cut before call " + std::to_string(n) + ": " + cutting.calls()[n - 1]);
      EXPECT_TRUE(cutting.frozen());
      if (run_again) {
        run_again();
        const Files after = files_below(app());
        EXPECT_TRUE(after == kOldApp || after == kNewApp)
            << "after a second run: " << describe(after);
      }
      check_the_next_starts(may_stay);
    }
    return calls;
  }

  /// `may_stay`: what the operation may leave in the runtime or temporary folder
  /// by design, that the updater does not remove.
  void check_the_next_starts(const std::set<std::string>& may_stay) {
    start_launcher(files);
    // The cut-off updater has ended; the next one is another process.
    processes.remove(1000);
    processes.own = 2000;
    const Files served = files_below(app());
    EXPECT_TRUE(served == kOldApp || served == kNewApp) << describe(served);
    if (with_install_files) {
      // The install files always match the app served.
      EXPECT_EQ(install_files(), served == kNewApp ? kNewInstall : kOldInstall);
    }

    run_updater(files);
    EXPECT_EQ(files_below(app()), kNewApp);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(internal())) {
      const std::string name = entry.path().filename().string();
      if (!may_stay.contains(name)) left.insert(name);
    }
    std::set<std::string> expected_left = {"app", "_updater.log"};
    if (with_install_files) {
      EXPECT_EQ(install_files(), kNewInstall);
      expected_left.insert("runtime.dll");
      std::set<std::string> at_root;
      for (const auto& entry : fs::directory_iterator(root())) {
        at_root.insert(entry.path().filename().string());
      }
      EXPECT_EQ(at_root,
                (std::set<std::string>{"DamsulStudio.exe", "DamsulUpdater.exe", "_internal"}));
    }
    EXPECT_EQ(left, expected_left);
    for (const auto& entry : fs::directory_iterator(temp_dir)) {
      EXPECT_TRUE(may_stay.contains(entry.path().filename().string())) << entry.path();
    }
    std::set<std::string> beside;
    for (const auto& entry : fs::directory_iterator(tree.root())) {
      beside.insert(entry.path().filename().string());
    }
    EXPECT_EQ(beside, (std::set<std::string>{"install", "system_temp"}));
  }

  static std::string describe(const Files& files) {
    std::string text;
    for (const auto& [name, data] : files) text += name + " ";
    return text.empty() ? "(nothing)" : text;
  }

  damsul::testing::TempTree tree;
  fs::path temp_dir = tree / "system_temp";
  damsul::testing::TempFolderFileSystem files{temp_dir};
  damsul::testing::FakeSleeper sleeper;
  damsul::testing::CapturingSink console;
  damsul::testing::FixedClock clock;
  updater::testing::FakeProcesses processes;
  updater::testing::FakeHttpClient http;
  /// The patch the updater is given.
  std::string updater_url = "https://updates.example/patch.zip";
  /// The delta the check's reply lists; empty: none.
  std::string offered_delta;
  /// Whether the install and the release hold install files (kOldInstall, kNewInstall).
  bool with_install_files = false;

 private:
  updater::Os updater_os(damsul::FileSystem& fs) {
    updater::Os replaced = updater::os();
    replaced.fs = &fs;
    replaced.sleeper = &sleeper;
    replaced.out = &console;
    replaced.err = &console;
    replaced.clock = &clock;
    replaced.processes = &processes;
    replaced.http = &http;
    replaced.take_lock = [](const std::filesystem::path&) {
      return damsul::NamedLockResult::kTaken;
    };
    return replaced;
  }
  launcher::Os launcher_os(damsul::FileSystem& fs) {
    launcher::Os replaced = launcher::os();
    replaced.fs = &fs;
    replaced.sleeper = &sleeper;
    replaced.out = &console;
    replaced.err = &console;
    replaced.try_lock = [](const std::filesystem::path&) {
      return damsul::NamedLockAttempt{damsul::NamedLockResult::kTaken, {}};
    };
    replaced.http_client = [this](double) {
      return std::make_unique<FakeService>(http.body, offered_delta);
    };
    replaced.start_program = [](const fs::path&, const fs::path&, const std::vector<std::string>&) {
    };
    return replaced;
  }
};

TEST_F(CrashConsistencyTest, TheUpdatersSwap) {
  const std::size_t cuts =
      cut_everywhere([&] { lay_out_install(); }, [&](damsul::FileSystem& fs) { run_updater(fs); });
  RecordProperty("cut_points", static_cast<int>(cuts));
  std::printf("the updater's swap: %zu cut points\n", cuts);
}

TEST_F(CrashConsistencyTest, TheUpdatersRollback) {
  const std::size_t cuts = cut_everywhere([&] { lay_out_install(); },
                                          [&](damsul::FileSystem& fs) {
                                            HeldFolders held(fs);
                                            held.held = {"app_upd->app"};
                                            run_updater(held);
                                          });
  std::printf("the updater's rollback: %zu cut points\n", cuts);
}

TEST_F(CrashConsistencyTest, TheUpdatersDeferral) {
  const std::size_t cuts = cut_everywhere([&] { lay_out_install(); },
                                          [&](damsul::FileSystem& fs) {
                                            HeldFolders held(fs);
                                            held.held = {"app->app_bak"};
                                            run_updater(held);
                                          });
  std::printf("the updater's deferral staging: %zu cut points\n", cuts);
}

// The orders that fetch the patch while the app runs, cut anywhere: in the
// download and extraction before the app is ended, in the swap after it, and in
// the staging for the next start (whose pending patch the launcher then swaps in).
TEST_F(CrashConsistencyTest, TheUpdatersOrdersThatStageFirst) {
  const struct {
    const char* order;
    std::set<std::string> held;
  } cases[] = {
      {"--stage-first", {}},
      {"--stage-first", {"app->app_bak"}},  // the swap deferred
      {"--stage-first", {"app_upd->app"}},  // the swap rolled back
      {"--stage-only", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.order) + (c.held.empty() ? "" : " held " + *c.held.begin()));
    const std::size_t cuts = cut_everywhere([&] { lay_out_install(); },
                                            [&](damsul::FileSystem& fs) {
                                              HeldFolders held(fs);
                                              held.held = c.held;
                                              run_updater(held, c.order);
                                            });
    std::printf("the updater %s%s: %zu cut points\n", c.order,
                c.held.empty() ? "" : (" held " + *c.held.begin()).c_str(), cuts);
  }
}

TEST_F(CrashConsistencyTest, TheLaunchersPendingSwap) {
  const auto staged = [&] {
    lay_out_install();
    for (const auto& [name, data] : kNewApp) tree.file("install/_internal/app_new/" + name, data);
    tree.file("install/_internal/UPDATE_PENDING", "2026-12-15 14:03:05");
  };
  const std::size_t cuts =
      cut_everywhere(staged, [&](damsul::FileSystem& fs) { start_launcher(fs); });
  std::printf("the launcher's pending swap: %zu cut points\n", cuts);
}

// The launcher itself cut off while it puts back an app that an updater left
// between its two swap renames (an incomplete app beside it, moved aside).
TEST_F(CrashConsistencyTest, TheLaunchersRecoveryOfACutOffSwap) {
  const auto cut_off = [&] {
    lay_out_install();
    fs::rename(app(), internal() / "app_bak");
    tree.file("install/_internal/app/half.py", "half");
  };
  const std::size_t cuts =
      cut_everywhere(cut_off, [&](damsul::FileSystem& fs) { start_launcher(fs); });
  std::printf("the launcher's recovery: %zu cut points\n", cuts);
}

// The online check cut off anywhere, also in the middle of its extraction into
// the app code folder: the launcher then puts its backup copy back. The backup
// may stay by design (the check keeps its backup when a restore fails); the
// work folder of a killed check is the updater's to remove.
TEST_F(CrashConsistencyTest, TheOnlineCheck) {
  const std::size_t cuts =
      cut_everywhere([&] { lay_out_install(); }, [&](damsul::FileSystem& fs) { check_online(fs); },
                     {"app_backup"});
  std::printf("the online check: %zu cut points\n", cuts);
}

// A second check on whatever a cut-off check left: it first puts the tree right
// and never removes or overwrites the only complete app.
TEST_F(CrashConsistencyTest, ASecondCheckAfterACutOffCheck) {
  const std::size_t cuts =
      cut_everywhere([&] { lay_out_install(); }, [&](damsul::FileSystem& fs) { check_online(fs); },
                     {"app_backup"}, [&] { check_online(files); });
  std::printf("a second check after a cut-off check: %zu cut points\n", cuts);
}

// A check on whatever a cut-off updater left.
TEST_F(CrashConsistencyTest, ACheckAfterACutOffUpdater) {
  const std::size_t cuts =
      cut_everywhere([&] { lay_out_install(); }, [&](damsul::FileSystem& fs) { run_updater(fs); },
                     {"app_backup"}, [&] { check_online(files); });
  std::printf("a check after a cut-off updater: %zu cut points\n", cuts);
}

// The updater given a delta: cut while it builds the new app from the old one
// and the delta, and while it swaps.
TEST_F(CrashConsistencyTest, TheUpdatersDeltaBuildAndSwap) {
  updater_url = kDeltaUrl;
  http.bodies[kDeltaUrl] = delta_archive();
  for (const std::string order : {"", "--stage-first"}) {
    SCOPED_TRACE(order);
    const std::size_t cuts = cut_everywhere(
        [&] { lay_out_install(); }, [&](damsul::FileSystem& fs) { run_updater(fs, order); });
    std::printf("the updater's delta building and swap %s: %zu cut points\n", order.c_str(), cuts);
  }
  EXPECT_NE(console.text.find("델타 패치로 새 앱 구성 완료"), std::string::npos);
  EXPECT_EQ(console.text.find("델타 패치를 쓸 수 없음"), std::string::npos);
}

// The updater given a delta whose base the old app is not: cut while it builds,
// gives way to the full archive beside the delta, extracts it and swaps.
TEST_F(CrashConsistencyTest, TheUpdatersFallbackFromADelta) {
  updater_url = kDeltaUrl;
  http.bodies[kDeltaUrl] = delta_archive("old.txt");
  http.bodies[kFullUrl] = patch_archive();
  const std::size_t cuts =
      cut_everywhere([&] { lay_out_install(); }, [&](damsul::FileSystem& fs) { run_updater(fs); });
  std::printf("the updater's fallback from a delta: %zu cut points\n", cuts);
  EXPECT_NE(console.text.find("델타 패치를 쓸 수 없음 — 전체 패치로 진행: DeltaBaseMismatch"),
            std::string::npos);
}

// The online check offered a delta: cut while it builds in its work folder,
// backs up and copies the built app in.
TEST_F(CrashConsistencyTest, TheOnlineCheckOnADelta) {
  offered_delta = delta_archive();
  const std::size_t cuts =
      cut_everywhere([&] { lay_out_install(); }, [&](damsul::FileSystem& fs) { check_online(fs); },
                     {"app_backup"});
  std::printf("the online check on a delta: %zu cut points\n", cuts);
  EXPECT_NE(console.text.find("[updater] 델타 패치로 새 앱 구성 완료"), std::string::npos);
  EXPECT_EQ(console.text.find("델타 패치를 쓸 수 없음"), std::string::npos);
}

// A release that replaces install files beside the app, cut anywhere: in the
// download, the staging, the exchange of files and app, the commit and the
// clean-up, in both orders; the launcher's next start and the updater's next run
// always find the install files that match the app.
TEST_F(CrashConsistencyTest, TheUpdatersInstallFileExchange) {
  with_install_files = true;
  http.body = release_with_install_files();
  for (const std::string order : {"", "--stage-first"}) {
    SCOPED_TRACE(order);
    const std::size_t cuts = cut_everywhere(
        [&] { lay_out_install(); }, [&](damsul::FileSystem& fs) { run_updater(fs, order); });
    std::printf("the updater's install-file exchange %s: %zu cut points\n", order.c_str(), cuts);
  }
  EXPECT_NE(console.text.find("설치 파일 교체 완료 (3개)"), std::string::npos);
}

// The same with the exchange rolled back (a runtime file held by another
// program), cut anywhere in the rollback too.
TEST_F(CrashConsistencyTest, TheUpdatersInstallFileRollback) {
  with_install_files = true;
  http.body = release_with_install_files();
  const std::size_t cuts = cut_everywhere([&] { lay_out_install(); },
                                          [&](damsul::FileSystem& fs) {
                                            HeldFolders held(fs);
                                            held.held = {"app_upd->app"};
                                            run_updater(held);
                                          });
  std::printf("the updater's install-file rollback: %zu cut points\n", cuts);
}

}  // namespace
