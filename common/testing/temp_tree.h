// A fresh folder per test, removed afterwards, with helpers to lay out files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace damsul::testing {

class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path operator/(std::string_view relative) const;

  /// Creates a file (and its folders) holding `content`.
  std::filesystem::path file(std::string_view relative, std::string_view content = "x") const;
  /// Creates a folder and its parents.
  std::filesystem::path folder(std::string_view relative) const;

 private:
  std::filesystem::path root_;
};

/// The whole content of a file, or "" when it cannot be read.
std::string read_file(const std::filesystem::path& p);

/// Marks a file read-only (POSIX: mode 0444; Windows: the read-only attribute).
void make_read_only(const std::filesystem::path& p);

}  // namespace damsul::testing
