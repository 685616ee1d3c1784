// apply_patch on real install trees, with faults injected at the seams: a folder
// held by another program, a failing rename or write, an app that cannot be
// ended, a failed download. Each row shows what is left on disk.
#include "updater/apply_patch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "common/base/error.h"
#include "common/base/interrupt.h"
#include "common/process/process_snapshot.h"
#include "common/process/process_spawn.h"
#include "common/testing/links.h"
#include "common/testing/zip_builder.h"
#include "updater/fake_http_client.h"
#include "updater/fake_processes.h"
#include "updater/recover.h"
#include "updater/test_fixture.h"

namespace updater {
namespace {

const char* const kNewEntry = "print('new')\n";
const char* const kStagedAt = "2026-12-15 14:03:05";  // the fixture's clock

damsul::OsError held(const fs::path& src, const fs::path& dst) {
  return damsul::OsError(
      "rename", EACCES, 32,
      "The process cannot access the file because it is being used by another process", {src, dst});
}

damsul::OsError access_denied(const char* operation, const fs::path& p) {
  return damsul::OsError(operation, EACCES, 5, "Access is denied", {p});
}

// The test's file system with faults where a row asks for them.
class FaultyFileSystem : public damsul::ForwardingFileSystem {
 public:
  explicit FaultyFileSystem(damsul::FileSystem& inner) : ForwardingFileSystem(inner) {}

  /// Renames named "from->to" by their last components that fail as if another
  /// program held the folder, with how many times (-1: every time).
  std::map<std::string, int> held_renames;
  /// Files that cannot be removed, as if another program held them open.
  std::set<fs::path> held_files;
  /// Files (by name) that cannot be written.
  std::set<std::string> unwritable;
  /// Paths that seem not to exist.
  std::function<bool(const fs::path&)> hidden;
  /// Folders in which no folder can be created.
  std::set<fs::path> unmakeable_in;
  /// The free space reported for these folders.
  std::map<fs::path, std::uint64_t> free_bytes;
  /// Every rename tried, as "from->to".
  Lines renames;

  void rename_no_replace(const path& src, const path& dst) override {
    const std::string step = src.filename().string() + "->" + dst.filename().string();
    renames.push_back(step);
    const auto fault = held_renames.find(step);
    if (fault != held_renames.end() && fault->second != 0) {
      if (fault->second > 0) --fault->second;
      throw held(src, dst);
    }
    ForwardingFileSystem::rename_no_replace(src, dst);
  }
  void remove_file(const path& p) override {
    if (held_files.contains(p)) throw damsul::OsError("remove file", EACCES, 32, "in use", {p});
    ForwardingFileSystem::remove_file(p);
  }
  void append(const path& p, std::string_view bytes) override {
    if (unwritable.contains(p.filename().string())) throw access_denied("open", p);
    ForwardingFileSystem::append(p, bytes);
  }
  bool exists(const path& p) override {
    return !(hidden && hidden(p)) && ForwardingFileSystem::exists(p);
  }
  void create_new_folder(const path& p) override {
    if (unmakeable_in.contains(p.parent_path())) throw access_denied("mkdir", p);
    ForwardingFileSystem::create_new_folder(p);
  }
  path create_unique_folder(const path& parent, std::string_view prefix) override {
    if (unmakeable_in.contains(parent)) throw access_denied("mkdir", parent);
    return ForwardingFileSystem::create_unique_folder(parent, prefix);
  }
  std::uint64_t free_space(const path& folder) override {
    const auto made_up = free_bytes.find(folder);
    return made_up != free_bytes.end() ? made_up->second : ForwardingFileSystem::free_space(folder);
  }
};

// What an install folder holds: "old", "new", "stale" (a patch staged earlier),
// "incomplete" (no entry script) or "absent".
std::string payload(const fs::path& folder) {
  if (!fs::exists(folder)) return "absent";
  if (!fs::exists(folder / "main.py")) return "incomplete";
  const std::string entry = read_file(folder / "main.py");
  return entry == kNewEntry ? "new" : entry;
}

struct Disk {
  std::string app, app_bak, app_upd, app_new;
  std::string marker;  // its content; empty when there is none
};

void expect_disk(const Disk& left, const Disk& expected) {
  EXPECT_EQ(left.app, expected.app);
  EXPECT_EQ(left.app_bak, expected.app_bak);
  EXPECT_EQ(left.app_upd, expected.app_upd);
  EXPECT_EQ(left.app_new, expected.app_new);
  EXPECT_EQ(left.marker, expected.marker);
}

// An expected text ending in "*" is a prefix.
bool matches(const std::string& actual, const std::string& expected) {
  if (expected.ends_with('*')) return actual.starts_with(expected.substr(0, expected.size() - 1));
  return actual == expected;
}

class ApplyPatchTest : public testing::UpdaterTest {
 protected:
  ApplyPatchTest() {
    processes.add(1, 0, "explorer.exe");
    processes.add(1000, 1, "damsulupdater.exe");
    use_faults();
    os().processes = &processes;
    os().http = &http;
    http.body = archive;
  }

  /// The usual start: the old app, and what an earlier deferral and an
  /// extraction that was cut off left behind.
  void lay_out() {
    fs::remove_all(internal());
    tree.file("_internal/app/main.py", "old");
    tree.file("_internal/app/old.txt", "old");
    tree.file("_internal/app_new/main.py", "stale");
    tree.file("_internal/UPDATE_PENDING", "2026-01-01 00:00:00");
    tree.file("_internal/app_upd/half.py", "half");
  }

  /// A fresh fault wrapper around the test's file system.
  void use_faults() {
    faults.emplace(files);
    use_file_system(*faults);
  }

  Disk disk() const {
    return {payload(app()), payload(bak()), payload(upd()), payload(internal() / "app_new"),
            read_file(internal() / "UPDATE_PENDING")};
  }

  /// Runs apply_patch; its outcome, or the raised error as "{kind}: {message}".
  std::string outcome() {
    try {
      return outcome_word(apply_patch(tree.root(), kUrl));
    } catch (const damsul::Error& e) {
      return e.what();
    } catch (const damsul::Interrupted&) {
      return "Interrupted";
    }
  }

  fs::path app() const { return internal() / "app"; }
  fs::path bak() const { return internal() / "app_bak"; }
  fs::path upd() const { return internal() / "app_upd"; }

  static constexpr const char* kUrl = "https://updates.example/patch.zip";
  const std::string archive = build_zip({{.name = "main.py", .data = kNewEntry, .deflate = true},
                                         {.name = "lib/"},
                                         {.name = "lib/util.py", .data = "def f(): pass\n"}});
  std::optional<FaultyFileSystem> faults;
  testing::FakeProcesses processes;
  testing::FakeHttpClient http;
};

Waits repeated(int count, double seconds) {
  return Waits(static_cast<std::size_t>(count), seconds);
}

Waits operator+(Waits a, const Waits& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The halves that --stage-first and --stage-only use: the first ends and moves
// nothing of the app, the second swaps in or stages for the next start what the
// first left in the work folder.
TEST_F(ApplyPatchTest, TheHalvesLeaveTheTreeAsPromised) {
  const auto swap_in = [&] {
    return std::string(outcome_word(install_staged_patch(tree.root(), 0, StagedPatch{})));
  };
  const auto keep = [&] {
    keep_staged_patch_for_next_start(tree.root());
    return std::string("staged");
  };
  const struct {
    const char* name;
    std::function<std::string()> second_half;
    std::function<void()> arrange;
    std::string outcome;
    Disk disk;
  } cases[] = {
      {"fetched and extracted, the app untouched",
       [] { return std::string("none"); },
       [] {},
       "none",
       {"old", "absent", "new", "absent", ""}},
      {"then swapped in", swap_in, [] {}, "ok", {"new", "absent", "absent", "absent", ""}},
      {"then staged for the next start",
       keep,
       [] {},
       "staged",
       {"old", "absent", "absent", "new", kStagedAt}},
      {"staging whose rename fails: nothing is staged, the work folder goes",
       keep,
       [&] { faults->held_renames["app_upd->app_new"] = -1; },
       held(upd(), internal() / "app_new").what(),
       {"old", "absent", "absent", "absent", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out();
    use_faults();
    stage_patch(tree.root(), kUrl);
    EXPECT_EQ(disk().app_upd, "new");
    EXPECT_EQ(disk().app, "old");
    c.arrange();
    std::string outcome;
    try {
      outcome = c.second_half();
    } catch (const damsul::Error& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, c.outcome);
    expect_disk(disk(), c.disk);
    EXPECT_TRUE(fs::is_empty(temp_dir)) << "the archive's folder goes with the first half";
  }
}

TEST_F(ApplyPatchTest, EveryWayOutLeavesTheTreeAsPromised) {
  const Lines fetched = {"패치 다운로드 중...", "다운로드 완료 (0 KB)"};
  const Lines lock = {"앱 폴더가 잠겨 있음 — 앱을 다시 종료하고 재시도", "앱 종료 확인"};
  const auto deferring = [](const damsul::OsError& e) {
    return "앱 폴더를 옮기지 못함(" + e.message() + ") — 다음 실행 때 적용하도록 미룸";
  };
  const Waits first_series = repeated(11, 0.5), second_series = {0.8, 0.5, 0.5, 0.5, 0.5, 0.5};
  const Waits removal_passes = repeated(3, 0.4);
  const std::string app_held = held(app(), bak()).what();
  const std::string swap_held = held(upd(), app()).what();
  const Disk untouched = {"old", "absent", "incomplete", "stale", "2026-01-01 00:00:00"};
  const Disk dropped = {"old", "absent", "absent", "absent", ""};

  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string outcome;  // "ok", "deferred", or the raised error
    Disk disk;
    Lines lines;
    Waits waits;
  } cases[] = {
      // Preparation: nothing is touched when the install cannot be written.
      {"runtime folder cannot be written",
       [&] { faults->unmakeable_in.insert(internal()); },
       access_denied("mkdir", internal() / "_upd_probe_1000").what(),
       untouched,
       {},
       {}},
      // After the preparation: the earlier staging is dropped, the old app stays.
      {"temporary folder cannot be created",
       [&] { faults->unmakeable_in.insert(temp_dir); },
       access_denied("mkdir", temp_dir).what(),
       dropped,
       {},
       {}},
      {"download fails",
       [&] {
         http.failure =
             std::make_exception_ptr(damsul::HttpError(404, "HTTP Error 404: Not Found"));
       },
       "HTTPError: HTTP Error 404: Not Found",
       dropped,
       Lines{"패치 다운로드 중..."} + Lines(3, "다운로드 재시도 *"),
       {2, 4, 6}},
      {"too little space",
       [&] { faults->free_bytes[internal()] = 0; },
       "OSError: 남은 공간 0MB, 필요 50MB",
       dropped,
       fetched,
       {}},
      {"extraction fails",
       [&] {
         http.body = build_zip({{.name = "main.py", .data = "x"},
                                {.name = "lib", .data = "a file"},
                                {.name = "lib/util.py", .data = "x"}});
       },
       "OSError: *",
       dropped,
       fetched,
       {}},
      {"work folder without the entry script",
       [&] { faults->hidden = [&](const fs::path& p) { return p == upd() / "main.py"; }; },
       "Error: 패치 파일 손상(main 없음)",
       dropped,
       fetched,
       {}},
      // The exchange.
      {"exchange done",
       [] {},
       "ok",
       {"new", "absent", "absent", "absent", ""},
       fetched + Lines{"패치 적용 완료"},
       {}},
      {"no app folder at all; a leftover backup goes after the exchange",
       [&] {
         fs::remove_all(app());
         tree.file("_internal/app_bak/main.py", "old");
       },
       "ok",
       {"new", "absent", "absent", "absent", ""},
       fetched + Lines{"패치 적용 완료"},
       {}},
      {"app moves on the second series, after ending the app again",
       [&] { faults->held_renames["app->app_bak"] = 12; },
       "ok",
       {"new", "absent", "absent", "absent", ""},
       fetched + lock + Lines{"패치 적용 완료"},
       first_series + Waits{0.8}},
      // Deferral.
      {"deferral done; the backup of a complete app is dropped first",
       [&] {
         faults->held_renames["app->app_bak"] = -1;
         tree.file("_internal/app_bak/main.py", "older");
       },
       "deferred",
       {"old", "absent", "absent", "new", kStagedAt},
       fetched + lock + Lines{deferring(held(app(), bak()))},
       first_series + second_series},
      {"incomplete app beside a backup: the rename onto it fails",
       [&] {
         fs::remove(app() / "main.py");
         tree.file("_internal/app_bak/main.py", "old");
       },
       "deferred",
       {"incomplete", "old", "absent", "new", kStagedAt},
       fetched + lock + Lines{"앱 폴더를 옮기지 못함(rename failed: *"},
       first_series + second_series},
      {"backup that cannot be removed",
       [&] {
         tree.file("_internal/app_bak/main.py", "older");
         faults->held_files.insert(bak() / "main.py");
       },
       "deferred",
       {"old", "older", "absent", "new", kStagedAt},
       fetched + lock + Lines{"앱 폴더를 옮기지 못함(*"},
       removal_passes + first_series + second_series},
      {"ending the app again fails with an OS error",
       [&] {
         faults->held_renames["app->app_bak"] = -1;
         processes.unreadable = true;
         processes.tool = [](const Command& command) -> damsul::ToolRun {
           throw damsul::OsError::from_errno("posix_spawn", ENOENT, {command.at(0)});
         };
       },
       "deferred",
       {"old", "absent", "absent", "new", kStagedAt},
       fetched + Lines{"앱 폴더가 잠겨 있음 — 앱을 다시 종료하고 재시도",
                       "프로세스 목록을 읽지 못함 — 예비 방식으로 종료", "앱 폴더를 옮기지 못함(*"},
       first_series},
      {"staging fails: the lock is what rises",
       [&] {
         faults->held_renames["app->app_bak"] = -1;
         faults->held_renames["app_upd->app_new"] = -1;
       },
       app_held, dropped, fetched + lock + Lines{deferring(held(app(), bak()))},
       first_series + second_series + repeated(3, 0.5)},
      {"marker cannot be written: the pending folder stays without it",
       [&] {
         faults->held_renames["app->app_bak"] = -1;
         faults->unwritable.insert("UPDATE_PENDING");
       },
       app_held,
       {"old", "absent", "absent", "new", ""},
       fetched + lock + Lines{deferring(held(app(), bak()))},
       first_series + second_series},
      {"leftover pending folder that cannot be removed: nothing is staged",
       [&] {
         faults->held_files.insert(internal() / "app_new" / "main.py");
         faults->held_renames["app->app_bak"] = -1;
       },
       app_held,
       {"old", "absent", "absent", "stale", ""},
       fetched + lock + Lines{deferring(held(app(), bak()))},
       removal_passes + first_series + second_series + repeated(3, 0.5)},
      // Rollback.
      {"exchange fails, rollback done", [&] { faults->held_renames["app_upd->app"] = -1; },
       swap_held, dropped,
       fetched +
           Lines{"패치 실패, 롤백: " + held(upd(), app()).message(), "롤백 완료 — 기존 버전 유지"},
       first_series},
      {"no entry script after the exchange, rollback done",
       [&] {
         faults->hidden = [&](const fs::path& p) {
           return p == app() / "main.py" && read_file(p) == kNewEntry;
         };
       },
       "Error: 교체 후 main 없음",
       dropped,
       fetched + Lines{"패치 실패, 롤백: 교체 후 main 없음", "롤백 완료 — 기존 버전 유지"},
       {}},
      {"exchange fails, rollback fails: backup and work folder stay",
       [&] {
         faults->held_renames["app_upd->app"] = -1;
         faults->held_renames["app_bak->app"] = -1;
       },
       swap_held,
       {"absent", "old", "new", "absent", ""},
       fetched + Lines{"패치 실패, 롤백: " + held(upd(), app()).message(),
                       "롤백 실패: " + held(bak(), app()).message() + " — 백업(app_bak)을 남겨 둠"},
       first_series + repeated(5, 0.5)},
      {"no entry script after the exchange, rollback fails",
       [&] {
         faults->hidden = [&](const fs::path& p) {
           return p == app() / "main.py" && read_file(p) == kNewEntry;
         };
         faults->held_renames["app_bak->app"] = -1;
       },
       "Error: 교체 후 main 없음",
       {"absent", "old", "absent", "absent", ""},
       fetched + Lines{"패치 실패, 롤백: 교체 후 main 없음",
                       "롤백 실패: " + held(bak(), app()).message() + " — 백업(app_bak)을 남겨 둠"},
       repeated(5, 0.5)},
      {"exchange fails with no old app folder: nothing to roll back",
       [&] {
         fs::remove_all(app());
         tree.file("_internal/app_bak/main.py", "older");
         faults->held_renames["app_upd->app"] = -1;
       },
       swap_held,
       {"absent", "older", "absent", "absent", ""},
       fetched + Lines{"패치 실패, 롤백: " + held(upd(), app()).message()},
       first_series},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out();
    c.arrange();

    const std::string result = outcome();
    EXPECT_TRUE(matches(result, c.outcome)) << result;
    expect_disk(disk(), c.disk);
    const Lines lines = logged();
    EXPECT_EQ(lines.size(), c.lines.size()) << console.text;
    for (std::size_t i = 0; i < std::min(lines.size(), c.lines.size()); ++i) {
      EXPECT_TRUE(matches(lines[i], c.lines[i])) << lines[i] << "\nexpected " << c.lines[i];
    }
    EXPECT_EQ(sleeper.waits, c.waits);
    EXPECT_TRUE(fs::is_empty(temp_dir)) << "the temporary folder stayed";

    // The next row starts from the real seams again.
    console.text.clear();
    sleeper.waits.clear();
    use_faults();
    processes.unreadable = false;
    processes.tool = [](const Command&) { return damsul::ToolRun{}; };
    http.failure = nullptr;
    http.body = archive;
  }
}

TEST_F(ApplyPatchTest, ArchiveIsFetchedIntoANewTemporaryFolder) {
  lay_out();
  // Checks where the archive goes, and that the space test comes after the
  // download and before the extraction.
  struct Watching : damsul::ForwardingFileSystem {
    using ForwardingFileSystem::ForwardingFileSystem;
    path create_unique_folder(const path& parent, std::string_view prefix) override {
      EXPECT_EQ(parent, temp_dir);
      EXPECT_EQ(prefix, "damsul_upd_1000_");  // named after its maker
      made.push_back(ForwardingFileSystem::create_unique_folder(parent, prefix));
      return made.back();
    }
    std::uint64_t free_space(const path& folder) override {
      // The download asks about its folder's volume (the install's keep folder,
      // else the temporary one); the space test about the install's.
      if (folder == made.at(0) || folder == kept) return ForwardingFileSystem::free_space(folder);
      EXPECT_EQ(folder, internal);
      EXPECT_TRUE(read_file(kept / "patch.zip") == archive);
      EXPECT_FALSE(fs::exists(internal / "app_upd"));
      return ForwardingFileSystem::free_space(folder);
    }
    fs::path temp_dir, internal, kept;
    std::string archive;
    std::vector<fs::path> made;
  } watching{files};
  watching.temp_dir = temp_dir;
  watching.internal = internal();
  watching.kept = patch_keeping(tree.root()).folder;
  watching.archive = archive;
  use_file_system(watching);
  const std::vector<fs::path>& made = watching.made;
  EXPECT_EQ(outcome(), "ok");
  EXPECT_EQ(made.size(), 1u);
  EXPECT_EQ(http.requests, std::vector<std::string>{kUrl});
  EXPECT_TRUE(fs::is_empty(temp_dir));
  EXPECT_FALSE(fs::exists(watching.kept)) << "a whole archive is never kept";
}

// A killed run leaves its temporary folder (and patch.zip) behind: the next run
// removes such folders once their maker has ended (or, when the name does not
// tell, once they are a day old), and nothing else of the shared temporary folder.
TEST_F(ApplyPatchTest, DayOldTemporaryFoldersOfKilledRunsAreRemoved) {
  lay_out();
  // Ages through the seam: not every system lets a program set a folder's time.
  struct AgedFolders : damsul::ForwardingFileSystem {
    using ForwardingFileSystem::ForwardingFileSystem;
    std::chrono::system_clock::time_point modified_time(const path& p) override {
      const auto aged = hours_old.find(p.filename().string());
      if (aged == hours_old.end()) return ForwardingFileSystem::modified_time(p);
      return std::chrono::system_clock::now() - std::chrono::hours(aged->second);
    }
    std::map<std::string, int> hours_old;
  } aged{*faults};
  aged.hours_old = {{"damsul_upd_killed", 25},
                    {"damsul_upd_running", 23},
                    {"other_program", 48},
                    {"damsul_upd_link", 48}};
  use_file_system(aged);
  tree.file("system_temp/damsul_upd_killed/patch.zip", "old archive");
  tree.file("system_temp/damsul_upd_77_abc/patch.zip", "its maker has ended");
  processes.add(88, 1, "damsulupdater.exe");
  tree.file("system_temp/damsul_upd_88_abc/patch.zip", "its maker still runs");
  tree.file("system_temp/damsul_upd_running/patch.zip", "another install's download");
  tree.file("system_temp/other_program/data", "kept");
  const fs::path outside = tree.file("outside/keep.txt", "kept").parent_path();
  const bool linked = damsul::testing::create_folder_symlink(outside, temp_dir / "damsul_upd_link");

  EXPECT_EQ(outcome(), "ok");
  EXPECT_FALSE(fs::exists(temp_dir / "damsul_upd_killed"));
  EXPECT_FALSE(fs::exists(temp_dir / "damsul_upd_77_abc"));
  EXPECT_TRUE(fs::exists(temp_dir / "damsul_upd_88_abc" / "patch.zip"));
  EXPECT_EQ(read_file(temp_dir / "damsul_upd_running" / "patch.zip"), "another install's download");
  EXPECT_EQ(read_file(temp_dir / "other_program" / "data"), "kept");
  EXPECT_EQ(read_file(outside / "keep.txt"), "kept");
  if (linked) {
    EXPECT_EQ(damsul::real_file_system().entry_kind(temp_dir / "damsul_upd_link"),
              damsul::EntryKind::kLink);
  }
}

// Another account may name a folder in the shared temporary folder like a
// killed run's: the updater removes only this user's own, even when it runs as
// the administrator, and never looks at who made the others by their name.
TEST_F(ApplyPatchTest, OnlyThisUsersFoldersOfKilledRunsAreRemoved) {
  lay_out();
  const fs::path theirs = temp_dir / "damsul_upd_77_theirs";
  struct OthersFolder : damsul::ForwardingFileSystem {
    using ForwardingFileSystem::ForwardingFileSystem;
    bool owned_by_this_user(const path& p) override {
      return p != others && ForwardingFileSystem::owned_by_this_user(p);
    }
    fs::path others;
  } others_folder{*faults};
  others_folder.others = theirs;
  const struct {
    const char* name;
    std::function<bool()> plant;  // false when this system cannot make it
    damsul::FileSystem* through;
  } cases[] = {
      {"a folder the system says is another account's",
       [&] {
         return fs::exists(tree.file("system_temp/damsul_upd_77_theirs/patch.zip", "theirs"));
       },
       &others_folder},
#ifndef _WIN32
      {"a folder of another account (uid 65534)",
       [&] {
         if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null 2>&1") != 0) {
           return false;
         }
         fs::permissions(temp_dir, fs::perms::all | fs::perms::sticky_bit);
         return std::system(
                    ("setpriv --reuid=65534 --regid=65534 --clear-groups -- sh -c \"mkdir '" +
                     theirs.string() + "' && printf theirs > '" + theirs.string() + "/patch.zip'\"")
                        .c_str()) == 0;
       },
       &*faults},
#endif
  };
  int skipped = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(theirs);
    tree.file("system_temp/damsul_upd_78_mine/patch.zip", "mine");
    if (!c.plant()) {
      ++skipped;
      continue;
    }
    use_file_system(*c.through);
    EXPECT_EQ(outcome(), "ok");
    EXPECT_EQ(read_file(theirs / "patch.zip"), "theirs");
    EXPECT_FALSE(fs::exists(temp_dir / "damsul_upd_78_mine"));
    lay_out();
  }
  // Another account needs root and setpriv.
  if (skipped != 0) std::printf("cases skipped, as this system cannot plant them: %d\n", skipped);
}

// A folder that a killed run of this user left may hold what another program
// wrote into it; whoever can write there swaps a folder inside for a link to the
// outside right after the removal opened and listed it: the removal goes on in
// the folder it opened, and nothing outside goes.
TEST_F(ApplyPatchTest, AFolderSwappedForALinkDuringTheCleanUpLeadsNowhere) {
  lay_out();
  const fs::path planted = temp_dir / "damsul_upd_77_x";
  struct Swapping : damsul::ForwardingFileSystem {
    using ForwardingFileSystem::ForwardingFileSystem;
    std::vector<path> list_folder(const path& p) override {
      std::vector<path> names = ForwardingFileSystem::list_folder(p);
      if (p == swapped) {
        fs::rename(p, aside);
        linked = damsul::testing::create_folder_symlink(outside, p);
      }
      return names;
    }
    fs::path swapped, aside, outside;
    bool linked = false;
  } swapping{*faults};
  swapping.swapped = planted / "sub";
  swapping.aside = tree / "aside";
  swapping.outside = tree / "outside";
  tree.file("outside/precious.txt", "precious");
  tree.file("outside/_internal/update_key.pem", "the install's key");
  tree.file("system_temp/damsul_upd_77_x/patch.zip", "old archive");
  tree.file("system_temp/damsul_upd_77_x/sub/precious.txt", "planted");
  tree.file("system_temp/damsul_upd_77_x/sub/_internal/update_key.pem", "planted");
  use_file_system(swapping);

  EXPECT_EQ(outcome(), "ok");

  if (!swapping.linked) GTEST_SKIP() << "this system makes no folder links";
  EXPECT_EQ(read_file(tree / "outside/precious.txt"), "precious");
  EXPECT_EQ(read_file(tree / "outside/_internal/update_key.pem"), "the install's key");
  EXPECT_FALSE(fs::exists(planted / "patch.zip"));
}

// Power loss: the extracted files' data reaches the disk before the first swap
// rename can make it visible, and each swap rename is flushed with its folder.
TEST_F(ApplyPatchTest, ExtractedDataThenEachSwapRenameReachTheDisk) {
  lay_out();
  struct Recording : damsul::ForwardingFileSystem {
    using ForwardingFileSystem::ForwardingFileSystem;
    std::unique_ptr<damsul::OutputFile> create_output_file(const path& p) override {
      events.push_back("create " + p.filename().string());
      return ForwardingFileSystem::create_output_file(p);
    }
    void rename_no_replace(const path& src, const path& dst) override {
      ForwardingFileSystem::rename_no_replace(src, dst);
      events.push_back("rename " + src.filename().string() + "->" + dst.filename().string());
    }
    void flush_volume(const path& p) override {
      events.push_back("flush volume of " + p.filename().string());
    }
    void flush_folder(const path& p) override {
      events.push_back("flush folder " + p.filename().string());
    }
    Lines events;
  } recording{*faults};
  use_file_system(recording);
  EXPECT_EQ(outcome(), "ok");
  const Lines expected_tail = {"create main.py",          "create util.py",
                               "flush volume of app_upd", "rename app->app_bak",
                               "flush folder _internal",  "rename app_upd->app",
                               "flush folder _internal"};
  ASSERT_GE(recording.events.size(), expected_tail.size());
  EXPECT_EQ(Lines(recording.events.end() - static_cast<long>(expected_tail.size()),
                  recording.events.end()),
            expected_tail);
}

// A write-back error before the swap fails the patch: no rename shows files
// whose data may be lost, and the old app stays in place.
TEST_F(ApplyPatchTest, AFlushThatFailsBeforeTheSwapKeepsTheOldApp) {
  lay_out();
  struct FailingFlush : damsul::ForwardingFileSystem {
    using ForwardingFileSystem::ForwardingFileSystem;
    void flush_volume(const path& p) override {
      throw damsul::OsError::from_errno("syncfs", EIO, {p});
    }
    void rename_no_replace(const path& src, const path& dst) override {
      renames.push_back(src.filename().string() + "->" + dst.filename().string());
      ForwardingFileSystem::rename_no_replace(src, dst);
    }
    Lines renames;
  } failing{*faults};
  use_file_system(failing);
  const std::string result = outcome();
  EXPECT_TRUE(result.starts_with("OSError: syncfs")) << result;
  EXPECT_EQ(failing.renames, Lines{});
  EXPECT_EQ(payload(app()), "old");
  EXPECT_EQ(payload(upd()), "absent");
  EXPECT_TRUE(fs::is_empty(temp_dir));
}

TEST_F(ApplyPatchTest, InterruptionDuringTheExchangeStartsNoRollbackAndRecoverRepairs) {
  lay_out();
  faults->held_renames["app_upd->app"] = -1;
  sleeper.on_sleep = [&](std::size_t) {
    const bool exchanging = !faults->renames.empty() && faults->renames.back() == "app_upd->app";
    if (exchanging) throw damsul::Interrupted{};
  };
  EXPECT_EQ(outcome(), "Interrupted");
  EXPECT_EQ(logged(), (Lines{"패치 다운로드 중...", "다운로드 완료 (0 KB)"}));
  EXPECT_EQ(payload(app()), "absent");
  EXPECT_EQ(payload(bak()), "old");
  EXPECT_EQ(payload(upd()), "absent");
  EXPECT_TRUE(fs::is_empty(temp_dir));

  faults->held_renames.clear();
  sleeper.on_sleep = nullptr;
  recover(tree.root());
  EXPECT_EQ(payload(app()), "old");
}

#ifdef _WIN32
// Windows keeps a process's working folder from moving: a program working inside
// the app code folder holds it for real, and the patch waits for the next start.
TEST_F(ApplyPatchTest, AppFolderHeldByAProcessWorkingInItIsDeferred) {
  lay_out();
  use_file_system(damsul::real_file_system());
  const fs::path ready = tree.root() / "holder_ready";
  const std::uint32_t holder =
      damsul::spawn_detached(DAMSUL_IDLE_PROCESS, app(), {"60", ready.string()});
  for (int i = 0; i < 600 && !fs::exists(ready); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a real process starting
  }
  ASSERT_TRUE(fs::exists(ready));

  const std::string result = outcome();
  damsul::terminate_process(holder);
  for (int i = 0; i < 200 && damsul::process_running(holder); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // before the tree goes
  }

  EXPECT_EQ(result, "deferred");
  EXPECT_EQ(payload(app()), "old");
  EXPECT_EQ(payload(internal() / "app_new"), "new");
  EXPECT_EQ(read_file(internal() / "UPDATE_PENDING"), kStagedAt);
  EXPECT_FALSE(fs::exists(upd()));
  const Lines lines = logged();
  ASSERT_EQ(lines.size(), 5u) << console.text;
  EXPECT_EQ(lines[2], "앱 폴더가 잠겨 있음 — 앱을 다시 종료하고 재시도");
  EXPECT_TRUE(lines[4].starts_with("앱 폴더를 옮기지 못함(rename failed: ")) << lines[4];
  EXPECT_NE(lines[4].find("(Windows error 32)"), std::string::npos) << lines[4];
  EXPECT_EQ(sleeper.waits, repeated(11, 0.5) + Waits{0.8} + repeated(5, 0.5));
}
#endif

}  // namespace
}  // namespace updater
