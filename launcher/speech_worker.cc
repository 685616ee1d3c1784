#include "launcher/speech_worker.h"

#include <algorithm>
#include <system_error>

#include "common/base/error.h"
#include "common/process/environment.h"
#include "common/text/utf8.h"
#include "launcher/app_location.h"
#include "launcher/environment_step.h"
#include "launcher/os.h"
#include "launcher/runtime/python.h"
#include "launcher/runtime/runtime_start.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWorkerModuleName = "damsul_whisper_worker";

// The worker module in its source form when that exists, else its compiled form
// (whose absence shows when it is loaded).
fs::path worker_module_file(const fs::path& app_dir) {
  const fs::path source = app_dir / "utils" / "whisper_worker.py";
  return os().fs->exists(source) ? source : app_dir / "utils" / "whisper_worker.pyc";
}

// Installed mode: the speech model for the worker, unless the starting process
// chose one, and the model hub offline.
void prepare_worker_environment() {
  const fs::path runtime = runtime_dir();
  if (speech_model_present(runtime) &&
      !damsul::get_environment_variable("DAMSUL_WHISPER_MODEL_DIR")) {
    damsul::set_environment_variable("DAMSUL_WHISPER_MODEL_DIR",
                                     damsul::path_to_utf8(speech_model_dir(runtime)));
  }
  damsul::set_environment_variable("HF_HUB_OFFLINE", "1");
}

// Loads the module from its file under its own name, as the runtime's import
// machinery would for a module found on the search path.
PyRef load_module_from_file(PythonRuntime& rt, const char* name, const fs::path& file) {
  const PyRef util = rt.import("importlib.util");
  const PyRef spec = rt.call(rt.attr(util, "spec_from_file_location"),
                             {rt.text(name), rt.text(damsul::path_to_utf8(file))});
  const PyRef module = rt.call(rt.attr(util, "module_from_spec"), {spec});
  const PyRef modules = rt.attr(rt.import("sys"), "modules");
  rt.call(rt.attr(modules, "__setitem__"), {rt.text(name), module});
  rt.call(rt.attr(rt.attr(spec, "loader"), "exec_module"), {module});
  return module;
}

}  // namespace

std::vector<std::string> worker_arguments(const std::vector<std::string>& args) {
  const auto flag = std::find(args.begin(), args.end(), WORKER_FLAG);
  if (flag == args.end()) return {};
  return std::vector<std::string>(flag + 1, args.end());
}

int run_speech_worker(const std::vector<std::string>& worker_args, bool installed,
                      const fs::path& app_dir) {
  if (installed) prepare_worker_environment();
  auto runtime = start_runtime(installed);
  const FlushAtEnd flush(*runtime);
  try {
    const PyRef module =
        load_module_from_file(*runtime, kWorkerModuleName, worker_module_file(app_dir));
    const PyRef result =
        runtime->call(runtime->attr(module, "worker_main"), {runtime->list(worker_args)});
    return runtime->exit_status_of(result.get());
  } catch (const damsul::Error& e) {
    err_line("ERROR worker import: " + e.message());
    return 1;
  }
}

}  // namespace launcher
