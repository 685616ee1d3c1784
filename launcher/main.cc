// DamsulStudio: hosts the app payload and serves its web UI in the browser.
#include <string>
#include <vector>

#include "common/base/error.h"
#include "common/console/console.h"
#include "common/process/program_arguments.h"
#include "launcher/runtime/python.h"
#include "launcher/start_sequence.h"

namespace {

int run(const std::vector<std::string>& args) {
  try {
    return launcher::run_launcher(args);
  } catch (const launcher::ExitRequest& request) {
    return request.status;
  } catch (const std::exception& e) {
    try {
      damsul::standard_error().write(std::string(e.what()) + "\n");
    } catch (const std::exception&) {
    }
    return 1;
  }
}

}  // namespace

DAMSUL_PROGRAM_ENTRY(run)
