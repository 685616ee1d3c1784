// DamsulUpdater: replaces the app code folder safely and starts the app again.
#include <string>
#include <vector>

#include "common/base/interrupt.h"
#include "common/process/program_arguments.h"
#include "updater/driver.h"

namespace {

// A Ctrl+C outside the handlers that take it ends the process.
constexpr int kInterruptedStatus = 130;

int run(const std::vector<std::string>& args) {
  try {
    return updater::main(args, updater::real_driver_steps());
  } catch (const damsul::Interrupted&) {
    return kInterruptedStatus;
  }
}

}  // namespace

DAMSUL_PROGRAM_ENTRY(run)
