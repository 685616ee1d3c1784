#include "common/http/http_test_server.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/files/file_system.h"
#include "common/process/environment.h"
#include "common/process/process_spawn.h"
#include "common/testing/temp_tree.h"
#include "common/text/utf8.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace damsul::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Python is a Linux program: under Wine it sees the Linux paths, and the state
// folder lies where both see it (drive Z: is the Linux root).
#ifdef _WIN32
const fs::path kSharedTemp = "Z:\\tmp";
std::string linux_view(const fs::path& p) {
  std::string text = path_to_utf8(p).substr(2);  // without "Z:"
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}
#else
const fs::path kSharedTemp = real_file_system().temp_folder();
std::string linux_view(const fs::path& p) { return p.string(); }
#endif

bool wait_for(const fs::path& file, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    std::error_code ec;
    if (fs::exists(file, ec)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

#ifdef _WIN32
// The folder (a Linux path) of the CA in the system's store for this run.
std::optional<std::string> system_test_ca() {
  return get_environment_variable("DAMSUL_SYSTEM_TEST_CA");
}
#endif

}  // namespace

std::optional<std::string> trusted_https_missing() {
#ifdef _WIN32
  if (system_test_ca()) return std::nullopt;
  return "the Windows client trusts the system's store alone, and this run has no test CA "
         "there: " +
         get_environment_variable("DAMSUL_SYSTEM_TEST_CA_MISSING")
             .value_or("run it with cmake/wine-run-with-test-ca.sh");
#else
  return std::nullopt;
#endif
}

std::unique_ptr<HttpClient> trusting_client(const HttpTestServer& server,
                                            HttpClientOptions options) {
#ifndef _WIN32
  options.test_ca_file = server.ca_file();
#else
  (void)server;
#endif
  return make_http_client(options);
}

HttpTestServer::HttpTestServer(Scheme scheme)
    : state_(real_file_system().create_unique_folder(kSharedTemp, "damsul_http_")),
      https_(scheme != Scheme::kHttp) {
  fs::create_directory(state_ / "files");
  std::vector<std::string> args{DAMSUL_HTTP_TEST_SERVER, linux_view(state_)};
  if (https_) args.push_back("--tls");
#ifdef _WIN32
  if (scheme == Scheme::kTrustedHttps) {
    const std::optional<std::string> ca = system_test_ca();
    if (!ca) throw std::runtime_error(*trusted_https_missing());
    args.insert(args.end(), {"--ca", *ca});
  }
#endif
  pid_ = spawn_detached(utf8_to_path(DAMSUL_PYTHON), state_, args);
  if (!wait_for(state_ / "port", std::chrono::seconds(60))) {
    std::ofstream(state_ / "stop").close();
    throw std::runtime_error("the test server did not start: " + linux_view(state_));
  }
  port_ = std::stoi(read_file(state_ / "port"));
}

HttpTestServer::~HttpTestServer() {
  std::ofstream(state_ / "stop").close();
  const bool stopped = wait_for(state_ / "stopped", std::chrono::seconds(20));
#ifndef _WIN32
  if (!stopped) terminate_process(pid_);
  ::waitpid(static_cast<pid_t>(pid_), nullptr, 0);
#else
  (void)stopped;
#endif
  std::error_code ec;
  fs::remove_all(state_, ec);
}

std::string HttpTestServer::url(std::string_view path) const {
  return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

void HttpTestServer::serve(std::string_view name, std::string_view bytes) const {
  std::ofstream(state_ / "files" / utf8_to_path(name), std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void HttpTestServer::withdraw(std::string_view name) const {
  std::filesystem::remove(state_ / "files" / utf8_to_path(name));
}

std::vector<std::string> HttpTestServer::requests() const {
  std::vector<std::string> paths;
  std::istringstream lines(read_file(state_ / "requests.log"));
  for (std::string line; std::getline(lines, line);) paths.push_back(line);
  return paths;
}

namespace {

std::string sent_log_text(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return {};
  return read_file(file);
}

}  // namespace

std::vector<HttpTestServer::Sent> HttpTestServer::sent(std::size_t at_least) const {
  std::vector<Sent> exchanges;
  std::string text = sent_log_text(state_ / "sent.log");
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) < at_least &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    text = sent_log_text(state_ / "sent.log");
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1) {
      fields.push_back(line.substr(from, tab - from));
    }
    fields.push_back(line.substr(from));
    if (fields.size() != 5) continue;
    exchanges.push_back(
        {fields[0], fields[1], fields[2], std::stoi(fields[3]), std::stoull(fields[4])});
  }
  return exchanges;
}

void HttpTestServer::clear_sent() const {
  std::error_code ec;
  fs::remove(state_ / "sent.log", ec);
}

}  // namespace damsul::testing
