#include "launcher/start_sequence.h"

#include <algorithm>

#include "common/base/error.h"
#include "common/install/install_layout.h"
#include "common/process/build_version.h"
#include "common/process/environment.h"
#include "common/text/utf8.h"
#include "launcher/app_location.h"
#include "launcher/browser.h"
#include "launcher/environment_step.h"
#include "launcher/install_repair.h"
#include "launcher/missing_app.h"
#include "launcher/os.h"
#include "launcher/ports.h"
#include "launcher/rollout_query.h"
#include "launcher/runtime/python.h"
#include "launcher/runtime/runtime_start.h"
#include "launcher/speech_worker.h"
#include "launcher/update_check.h"
#include "launcher/usage.h"
#include "launcher/web_framework.h"

namespace launcher {
namespace {

constexpr double BROWSER_DELAY_SECONDS = 3.0;
constexpr const char* CHECK_UPDATE_FLAG = "--check-update";

// The framework's settings, in the order the framework expects them.
void configure_framework(PythonRuntime& runtime, WebFramework& framework, int port) {
  framework.set_option("port", runtime.integer(port));
  framework.set_option("headless", runtime.boolean(true));
  framework.set_option("developer_mode", runtime.boolean(false));
  framework.set_option("log_level", runtime.text("info"));
  try {
    framework.set_logger_level("INFO");
  } catch (const damsul::Error& e) {
    out_line("[launcher] 로그 수준 설정 실패(무시): " + e.message());
  }
  framework.set_option("usage_stats", runtime.boolean(false));
  framework.set_option("address", runtime.text("127.0.0.1"));
}

}  // namespace

int run_launcher(const std::vector<std::string>& args) {
  // A console that refuses UTF-8 stays as it is.
  damsul::use_utf8_console();
  damsul::survive_closed_output();
  // The help touches nothing: no staged patch, no runtime, no port.
  if (help_requested(args)) {
    os().out->write(usage_text());
    return 0;
  }
  if (damsul::build_version_requested(args)) {
    os().out->write(std::string(damsul::build_version()) + "\n");
    return 0;
  }
  // The runtime's standard streams in UTF-8, here and in every child process (the
  // runtime replaces what they cannot encode itself, see start_runtime).
  damsul::set_environment_variable("PYTHONIOENCODING", "utf-8");
  const bool installed = is_installed_mode();
  const auto app_dir = get_app_dir();
  // The online update check runs alone: no runtime, no server, no browser.
  if (std::find(args.begin(), args.end(), CHECK_UPDATE_FLAG) != args.end()) {
    return run_update_check(app_dir, installed);
  }
  // Speech worker mode takes over the whole process.
  if (std::find(args.begin(), args.end(), WORKER_FLAG) != args.end()) {
    return run_speech_worker(worker_arguments(args), installed, app_dir);
  }
  // The payload's question about a staged rollout: answered alone as well.
  if (std::find(args.begin(), args.end(), ROLLOUT_QUERY_FLAG) != args.end()) {
    return run_rollout_query(args, app_dir);
  }
  if (installed) prepare_installed_app(app_dir);
  // Without the entry script there is no app to serve.
  const auto entry = app_dir / damsul::install::ENTRY_SCRIPT;
  if (!os().fs->exists(entry)) {
    show_missing_app(entry);
    return 1;
  }
  auto runtime = start_runtime(installed);
  const FlushAtEnd flush(*runtime);
  if (installed) prepare_environment(*runtime, runtime_dir(), app_dir);
  // The payload imports its own modules first, and finds its files relative to its folder.
  runtime->insert_module_path(0, app_dir);
  std::filesystem::current_path(app_dir);
  const int port = find_free_port();
  out_line("[launcher] App dir : " + damsul::path_to_utf8(app_dir));
  out_line("[launcher] Main    : " + damsul::path_to_utf8(entry));
  out_line("[launcher] Port    : " + std::to_string(port));
  out_line("[launcher] Browser : http://localhost:" + std::to_string(port));
  WebFramework framework(*runtime);
  configure_framework(*runtime, framework, port);
  // The browser opens once the server has had time to start.
  BrowserTimer browser_timer(port, BROWSER_DELAY_SECONDS);
  framework.run(entry, {});
  return 0;
}

}  // namespace launcher
