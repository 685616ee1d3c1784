#include "updater/driver.h"

#include <optional>
#include <system_error>

#include "common/base/error.h"
#include "common/base/interrupt.h"
#include "common/install/trust_wording.h"
#include "common/process/build_version.h"
#include "common/text/utf8.h"
#include "updater/advice.h"
#include "updater/apply_patch.h"
#include "updater/install_tree.h"
#include "updater/os.h"
#include "updater/preflight.h"
#include "updater/process_control.h"
#include "updater/recover.h"
#include "updater/relaunch.h"
#include "updater/report.h"
#include "updater/single_instance.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

// An error or interruption as the reports show it.
struct Failure {
  std::string kind;
  std::string message;
  std::string advice;
};

Failure describe(const damsul::Error& e) {
  return {e.kind(), damsul::install::user_message(e), advice(e)};
}
Failure describe(const damsul::Interrupted& i) {
  return {damsul::Interrupted::kind(), damsul::Interrupted::message(), advice(i)};
}
Failure describe(const std::exception& e) {
  const damsul::GeneralError general(e.what());
  return {general.kind(), general.message(), advice(general)};
}

const char* boolean(bool value) { return value ? "True" : "False"; }

void wait(double seconds) { os().sleeper->sleep(seconds); }

void show_banner(const std::string& version) {
  const std::string rule(56, '=');
  say(rule);
  say("  담슬 AI 스튜디오 업데이트  →  v" +
      (version.empty() ? std::string("?") : damsul::escape_control_characters(version)));
  say("  잠시만 기다려 주세요. 완료되면 자동으로 다시 시작됩니다.");
  say("  ※ 이 창을 닫지 마세요.");
  say(rule);
}

// The patch and, when it failed, why: the report tells the user what to do.
struct PatchResult {
  PatchOutcome outcome;
  std::optional<Failure> failure;
};

// Nothing escapes a patch step: the app must be started again whatever happened.
PatchResult attempt(const fs::path& root, const std::function<PatchOutcome()>& step) {
  Failure failure;
  try {
    return {step(), std::nullopt};
  } catch (const damsul::Interrupted& interruption) {
    log(root, "업데이트가 중단됨");
    failure = describe(interruption);
  } catch (const damsul::Error& e) {
    failure = describe(e);
  } catch (const std::exception& e) {
    failure = describe(e);
  }
  log(root, "업데이트 오류: " + failure.kind + ": " + failure.message);
  return {PatchOutcome::kFail, failure};
}

void report(const fs::path& root, const PatchResult& patch) {
  if (patch.outcome == PatchOutcome::kStaged) {
    say("\n업데이트를 받아 두었습니다. 프로그램을 다음에 켤 때 자동으로 적용됩니다.");
  } else if (patch.outcome == PatchOutcome::kDeferred) {
    say("\n앱 폴더가 사용 중이라 지금은 바꾸지 못했습니다.");
    say("받아 둔 업데이트는 프로그램을 다음에 켤 때 자동으로 적용됩니다.");
    say("프로그램을 완전히 닫았다가 다시 실행해 주세요.");
    _hold(12);
  } else if (patch.outcome != PatchOutcome::kOk) {
    say("\n업데이트에 실패했습니다. 기존 버전은 그대로 쓸 수 있습니다.");
    if (patch.failure) say("→ " + patch.failure->advice);
    say("기록: " + damsul::escape_control_characters(damsul::path_to_utf8(
                       _fallback_log.empty() ? _log_path(root) : _fallback_log)));
    _hold(15);
  }
}

int command_line_error(const damsul::CommandLineError& e, const std::vector<std::string>& args) {
  try {
    os().err->write(argument_parser().usage_line() + "\n");
    os().err->write("DamsulUpdater.exe: error: " + damsul::escape_control_characters(e.message()) +
                    "\n");
  } catch (const std::exception&) {
  }
  log(get_root(), "인자 오류로 시작하지 못함: " + format_argument_list(args));
  wait(5);
  return 2;
}

// One update of one install, top to bottom. It knows where it is, for the trace
// of an error that escapes it, and whether the app's start was asked for, so
// that the last resort starts no second one.
class UpdateRun {
 public:
  UpdateRun(const Arguments& args, const fs::path& root, const DriverSteps& steps)
      : args_(args), root_(root), steps_(steps) {}

  int run() {
    if (!install_usable()) return 1;
    if (!alone()) return 0;
    switch (args_.order) {
      case PatchOrder::kStageFirst:
        return stage_first();
      case PatchOrder::kStageOnly:
        return stage_only();
      case PatchOrder::kEndFirst:
        break;
    }
    end_app_and_recover();
    at("apply_patch");
    const PatchResult patch =
        attempt(root_, [&] { return steps_.apply_patch(root_, args_.url, args_.pid, trust()); });
    return recover_restart_and_finish(patch);
  }

  // The app stays up while the patch is fetched and extracted; it is down only
  // for the swap and the restart. A patch that cannot be staged leaves the app
  // as it is, running.
  int stage_first() {
    at("stage_patch");
    StagedPatch staged;
    const PatchResult fetched = attempt(root_, [&] {
      staged = steps_.stage_patch(root_, args_.url, trust());
      return PatchOutcome::kOk;
    });
    if (fetched.outcome != PatchOutcome::kOk) return finish_with_the_app_untouched(fetched);
    end_app_and_recover();
    at("install_staged");
    const PatchResult patch =
        attempt(root_, [&] { return steps_.install_staged(root_, args_.pid, staged); });
    return recover_restart_and_finish(patch);
  }

  // The patch waits for the launcher's next start; the app is never ended.
  int stage_only() {
    at("recover");
    steps_.recover(root_);
    at("stage_patch");
    const PatchResult patch = attempt(root_, [&] {
      steps_.stage_patch(root_, args_.url, trust());
      steps_.keep_for_next_start(root_);
      return PatchOutcome::kStaged;
    });
    release_single_instance();
    at("report");
    log_summary(patch.outcome, false);
    report(root_, patch);
    return patch.outcome == PatchOutcome::kStaged ? 0 : 1;
  }

  // The last resort: log with a trace, repair and start the app once more while
  // letting nothing escape, explain, hold, and end with 1.
  int last_resort(const Failure& failure) {
    log(root_, "예상하지 못한 오류: " + failure.kind + ": " + failure.message);
    log(root_, std::string("  at run: ") + step_);
    log(root_, "  " + failure.kind + ": " + failure.message);
    try {
      steps_.recover(root_);
    } catch (...) {
    }
    release_single_instance();
    try {
      // One app only: none is started beside one that runs, or that was asked for.
      const bool may_be_down = app_ended_ && !relaunch_started_;
      if (may_be_down || !steps_.app_running()) steps_.relaunch(root_);
    } catch (...) {
    }
    say("\n업데이트 중 문제가 생겼습니다. 기존 버전은 그대로 쓸 수 있습니다.");
    say("→ " + failure.advice);
    _hold(15);
    return 1;
  }

 private:
  void at(const char* step) { step_ = step; }

  PatchTrust trust() const { return {key_, args_.version}; }

  void end_app_and_recover() {
    at("kill_app");
    app_ended_ = true;
    steps_.kill_app(root_, args_.pid);
    at("wait before recovery");
    wait(0.8);
    at("recover");
    steps_.recover(root_);
  }

  int recover_restart_and_finish(const PatchResult& patch) {
    at("recover after the patch");
    steps_.recover(root_);
    release_single_instance();  // the tree stays as it is now
    at("wait before relaunch");
    wait(1.0);
    const bool relaunched = relaunch();
    at("report");
    return finish(patch, relaunched);
  }

  // Nothing of the app was ended or moved: it is started only when it does not
  // run (it may have been closed meanwhile).
  int finish_with_the_app_untouched(const PatchResult& patch) {
    release_single_instance();
    at("app_running");
    const bool running = steps_.app_running() || relaunch();
    at("report");
    return finish(patch, running);
  }

  void log_summary(PatchOutcome outcome, bool relaunched) {
    log(root_, std::string("=== 종료 (패치성공=") + boolean(outcome == PatchOutcome::kOk) +
                   ", 상태=" + outcome_word(outcome) + ", 재실행=" + boolean(relaunched) + ") ===");
  }

  // A wrong root ends nothing: no app of it could be started again. Nor does an
  // install whose patch key cannot be read: no patch could be checked.
  bool install_usable() {
    at("check_install_root");
    try {
      check_install_root(root_);
      key_ = damsul::install::load_install_key(*os().fs,
                                               damsul::install::InstallPaths::of_root(root_));
      return true;
    } catch (const damsul::Error& e) {
      const PatchResult refused = {PatchOutcome::kFail, describe(e)};
      log(root_, "업데이트 오류: " + refused.failure->kind + ": " + refused.failure->message);
      log(root_, "=== 종료 (패치성공=False, 상태=fail, 재실행=False) ===");
      report(root_, refused);
      return false;
    }
  }

  // A second updater of the install gives way.
  bool alone() {
    at("single_instance");
    if (single_instance(root_)) return true;
    log(root_, "다른 업데이트가 이미 진행 중 — 이 실행은 종료");
    say("\n업데이트가 이미 진행 중입니다. 잠시만 기다려 주세요.");
    wait(3);
    return false;
  }

  bool relaunch() {
    at("relaunch");
    relaunch_started_ = true;
    return steps_.relaunch(root_);
  }

  int finish(const PatchResult& patch, bool relaunched) {
    const bool patched = patch.outcome == PatchOutcome::kOk;
    log_summary(patch.outcome, relaunched);
    report(root_, patch);
    if (!relaunched) {
      say("\n프로그램을 자동으로 다시 켜지 못했습니다.");
      say(std::string(APP_EXE) + " 를 직접 실행해 주세요.");
      _hold(12);
    }
    return patched && relaunched ? 0 : 1;
  }

  const Arguments& args_;
  const fs::path root_;
  const DriverSteps& steps_;
  std::optional<damsul::UpdateKey> key_;
  const char* step_ = "start";
  bool app_ended_ = false;
  bool relaunch_started_ = false;
};

}  // namespace

DriverSteps real_driver_steps() {
  return {
      .kill_app = kill_app,
      .recover = recover,
      .apply_patch = apply_patch,
      .stage_patch = stage_patch,
      .install_staged = install_staged_patch,
      .keep_for_next_start = keep_staged_patch_for_next_start,
      .relaunch = [](const fs::path& root) { return relaunch(root); },
      .app_running = _is_running,
  };
}

int run(const Arguments& args, const fs::path& root, const DriverSteps& steps) {
  return UpdateRun(args, root, steps).run();
}

int main(const std::vector<std::string>& args, const DriverSteps& steps) {
  damsul::use_utf8_console();
  damsul::survive_closed_output();
  damsul::install_interrupt_handler();

  // The build's version touches nothing, like the help.
  if (damsul::build_version_requested(args)) {
    os().out->write(std::string(damsul::build_version()) + "\n");
    return 0;
  }
  Arguments parsed;
  try {
    bool help = false;
    parsed = parse_arguments(args, help);
    if (help) {
      os().out->write(help_text());
      return 0;
    }
  } catch (const damsul::CommandLineError& e) {
    return command_line_error(e, args);
  }

  const fs::path root = parsed.root.empty() ? get_root() : damsul::utf8_to_path(parsed.root);
  try {
    std::error_code ignored;
    fs::current_path(os().fs->temp_folder(), ignored);  // hold no folder of the install
  } catch (const damsul::Error&) {
  }
  show_banner(parsed.version);
  log(root,
      "=== DamsulUpdater 시작 v" + parsed.version + " root=" + damsul::path_to_utf8(root) + " ===");
  UpdateRun update(parsed, root, steps);
  try {
    return update.run();
  } catch (const damsul::Interrupted& interruption) {
    return update.last_resort(describe(interruption));
  } catch (const damsul::Error& e) {
    return update.last_resort(describe(e));
  } catch (const std::exception& e) {
    return update.last_resort(describe(e));
  }
}

}  // namespace updater
