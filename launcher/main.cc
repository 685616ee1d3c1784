// DamsulStudio: hosts the app payload and serves its web UI in the browser.
#include <string>
#include <vector>

#include "common/console.h"
#include "common/error.h"
#include "launcher/runtime/python.h"
#include "launcher/start_sequence.h"

#ifdef _WIN32
#include "common/utf8.h"
#endif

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

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(damsul::wide_to_utf8(argv[i]));
  return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
