#include "launcher/runtime/runtime_start.h"

#include "common/base/error.h"
#include "common/text/utf8.h"
#include "launcher/app_location.h"
#include "launcher/build_settings.h"

namespace launcher {
namespace {
// A list index past any real end: inserting there appends.
constexpr long kAtTheEnd = 1L << 30;
}  // namespace

std::unique_ptr<PythonRuntime> start_runtime(bool installed) {
  const auto library = installed ? runtime_dir() / settings::RUNTIME_LIBRARY_NAME
                                 : damsul::utf8_to_path(settings::DEV_RUNTIME_LIBRARY);
  const auto home = installed ? runtime_dir() : damsul::utf8_to_path(settings::DEV_RUNTIME_HOME);
  const auto framework_dir =
      installed ? runtime_dir() : damsul::utf8_to_path(settings::DEV_FRAMEWORK_DIR);
  std::unique_ptr<PythonRuntime> runtime;
  try {
    runtime = PythonRuntime::start(library, home);
  } catch (const damsul::Error& e) {
    throw damsul::GeneralError("스크립트 런타임을 시작할 수 없습니다: " +
                               damsul::path_to_utf8(library) + " (" + e.message() + ")");
  }
  // Text the streams cannot encode (a lone surrogate from an undecodable file
  // name) is replaced on both, never escaped and never an error that ends the
  // payload; the variable alone would leave standard error escaping it.
  runtime->run_code(
      "import sys\n"
      "for stream in (sys.stdout, sys.stderr):\n"
      "    if stream is not None and hasattr(stream, 'reconfigure'):\n"
      "        stream.reconfigure(errors='replace')\n",
      {});
  runtime->insert_module_path(kAtTheEnd, framework_dir);
  return runtime;
}

}  // namespace launcher
