#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/process/environment.h"
#include "launcher/browser.h"

namespace launcher {
namespace {

// The command that opens `url`: the first entry of $BROWSER (where "%s" stands
// for the address, else the address is its last argument), else xdg-open.
std::vector<std::string> opener_command(const std::string& url) {
  const auto configured = damsul::get_environment_variable("BROWSER");
  std::string command = configured ? configured->substr(0, configured->find(':')) : "";
  if (command.empty()) return {"xdg-open", url};
  std::vector<std::string> words;
  bool placed = false;
  std::size_t start = 0;
  while (start <= command.size()) {
    const std::size_t end = std::min(command.find(' ', start), command.size());
    std::string word = command.substr(start, end - start);
    if (const auto at = word.find("%s"); at != std::string::npos) {
      word.replace(at, 2, url);
      placed = true;
    }
    if (!word.empty()) words.push_back(word);
    start = end + 1;
  }
  if (!placed) words.push_back(url);
  return words;
}

}  // namespace

void open_url_in_browser(const std::string& url) {
  const std::vector<std::string> words = opener_command(url);
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  // Two forks: the browser belongs to no one here, so it never becomes a zombie
  // of ours and may outlive us. Only async-signal-safe calls after fork.
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    if (::fork() == 0) {
      // The browser's own chatter does not belong on the launcher's console.
      const int quiet = ::open("/dev/null", O_RDWR);
      if (quiet >= 0) {
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
      }
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::_exit(0);
  }
  if (child > 0) ::waitpid(child, nullptr, 0);
}

}  // namespace launcher
