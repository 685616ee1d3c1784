/*
 * Makes a new folder under a given parent with a random name of twelve lowercase letters and
 * digits after the prefix, and tries another name when one is taken.
 */
#include "common/file_system.h"

#include <cerrno>
#include <random>
#include <string>

#include "common/error.h"
#include "common/utf8.h"

namespace damsul {
namespace {

constexpr int kNameTries = 100;
constexpr int kRandomLength = 12;

std::string random_letters() {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string letters;
  for (int i = 0; i < kRandomLength; ++i) letters += kAlphabet[pick(generator)];
  return letters;
}

}  // namespace

FileSystem::path FileSystem::create_unique_folder(const path& parent, std::string_view prefix) {
  for (int attempt = 1;; ++attempt) {
    const path folder = parent / utf8_to_path(std::string(prefix) + random_letters());
    try {
      create_new_folder(folder);
      return folder;
    } catch (const OsError& e) {
      // Only a name clash is retried. Any other failure, such as a missing parent, escapes at
      // once, and after the hundredth clash the last error escapes too.
      if (e.posix_errno() != EEXIST || attempt == kNameTries) throw;
    }
  }
}

}  // namespace damsul
