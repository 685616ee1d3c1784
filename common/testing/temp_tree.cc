/*
 * Gives each test its own folder under the real temporary folder. TempTree's constructor creates
 * it, and its destructor restores write rights and then removes it. Also holds the capturing
 * sink's write and the small file helpers that tests use on that tree.
 */
#include "common/testing/temp_tree.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/files/file_system.h"
#include "common/testing/fakes.h"
#include "common/text/utf8.h"

namespace fs = std::filesystem;

namespace damsul::testing {
namespace {

// Clears read-only marks so that the tree can be removed on Windows too.
void make_all_writable(const fs::path& root) {
  std::error_code ec;
  // Errors are ignored throughout, so cleanup in the destructor never throws.
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Links are skipped so that rights are added only to entries in the tree, not to what a link
    // points at.
    if (!it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
}

}  // namespace

void CapturingSink::write(std::string_view piece) {
  if (fail) throw std::runtime_error("console closed");
  text.append(piece);
}

TempTree::TempTree() {
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  // create_directory returns false when the name already exists, so the counter moves on and the
  // next name is tried.
  for (;;) {
    std::ostringstream name;
    name << "damsul_test_" << stamp << "_" << counter++;
    root_ = real_file_system().temp_folder() / name.str();
    if (fs::create_directory(root_)) break;
  }
  // canonical makes root absolute with links resolved, so every path built from it has that form.
  root_ = fs::canonical(root_);
}

TempTree::~TempTree() {
  make_all_writable(root_);
  std::error_code ec;
  fs::remove_all(root_, ec);
}

fs::path TempTree::operator/(std::string_view relative) const {
  return root_ / utf8_to_path(relative);
}

fs::path TempTree::file(std::string_view relative, std::string_view content) const {
  const fs::path p = *this / relative;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << content;
  return p;
}

fs::path TempTree::folder(std::string_view relative) const {
  const fs::path p = *this / relative;
  fs::create_directories(p);
  return p;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void make_read_only(const fs::path& p) {
  fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

}  // namespace damsul::testing
