#include "launcher/start_sequence.h"

#include <algorithm>
#include <system_error>

#include "common/environment.h"
#include "common/error.h"
#include "common/utf8.h"
#include "launcher/app_location.h"
#include "launcher/browser.h"
#include "launcher/environment_step.h"
#include "launcher/missing_app.h"
#include "launcher/os.h"
#include "launcher/pending_update.h"
#include "launcher/ports.h"
#include "launcher/runtime/python.h"
#include "launcher/runtime/runtime_start.h"
#include "launcher/speech_worker.h"
#include "launcher/web_framework.h"

namespace launcher {
namespace {

constexpr double BROWSER_DELAY_SECONDS = 3.0;

void say(const std::string& line) { os().out->write(line + "\n"); }

// Step 11: the framework's settings, in this order.
void configure_framework(PythonRuntime& runtime, WebFramework& framework, int port) {
  framework.set_option("port", runtime.integer(port));
  framework.set_option("headless", runtime.boolean(true));
  framework.set_option("developer_mode", runtime.boolean(false));
  framework.set_option("log_level", runtime.text("info"));
  try {
    framework.set_logger_level("INFO");
  } catch (const damsul::Error& e) {
    say("[launcher] 로그 수준 설정 실패(무시): " + e.message());
  }
  framework.set_option("usage_stats", runtime.boolean(false));
  framework.set_option("address", runtime.text("127.0.0.1"));
}

// Step 5: whatever escapes the swap is reported and the start goes on.
void apply_staged_patch(const std::filesystem::path& app_dir) {
  try {
    apply_pending_update(app_dir);
  } catch (const std::exception& e) {
    const auto* error = dynamic_cast<const damsul::Error*>(&e);
    os().err->write("[updater] apply_pending_update 예외(무시하고 계속): " +
                    (error ? error->message() : std::string(e.what())) + "\n");
  }
}

}  // namespace

int run_launcher(const std::vector<std::string>& args) {
  // 1. Console streams in UTF-8; a console that refuses stays as it is.
  damsul::use_utf8_console();
  // 2. The runtime's standard streams in UTF-8, here and in every child process.
  damsul::set_environment_variable("PYTHONIOENCODING", "utf-8");
  // 3. The app code folder of this mode.
  const bool installed = is_installed_mode();
  const auto app_dir = get_app_dir();
  // 4. Speech worker mode takes over the whole process.
  if (std::find(args.begin(), args.end(), WORKER_FLAG) != args.end()) {
    return run_speech_worker(worker_arguments(args), installed, app_dir);
  }
  // 5. A staged patch is swapped in before anything of the payload is loaded.
  if (installed) apply_staged_patch(app_dir);
  // 6. Without the entry script there is no app to serve.
  const auto entry = app_dir / ENTRY_SCRIPT;
  std::error_code ec;
  if (!std::filesystem::exists(entry, ec)) {
    show_missing_app(entry);
    return 1;
  }
  auto runtime = start_runtime(installed);
  const FlushAtEnd flush(*runtime);
  // 7. The payload's environment and its local bridge.
  if (installed) prepare_environment(*runtime, runtime_dir(), app_dir);
  // 8. The app code folder first on the module search path, and as working folder.
  runtime->insert_module_path(0, app_dir);
  std::filesystem::current_path(app_dir);
  // 9. The web UI's port.
  const int port = find_free_port();
  // 10. What the user needs to reach it.
  say("[launcher] App dir : " + damsul::path_to_utf8(app_dir));
  say("[launcher] Main    : " + damsul::path_to_utf8(entry));
  say("[launcher] Port    : " + std::to_string(port));
  say("[launcher] Browser : http://localhost:" + std::to_string(port));
  // 11. The framework's settings.
  WebFramework framework(*runtime);
  configure_framework(*runtime, framework, port);
  // 12. The browser opens once the server has had time to start.
  BrowserTimer browser_timer(port, BROWSER_DELAY_SECONDS);
  // 13. Serve until the server returns.
  framework.run(entry, {});
  return 0;
}

}  // namespace launcher
