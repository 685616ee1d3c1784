// A file system that dies like a killed process: it counts the mutating calls of
// an operation (creating, writing, truncating, renaming, removing, making folders,
// changing rights) and, in cut mode, at call N freezes the tree: that call and
// every later mutating call have no effect and throw Cut, a type that no handler
// of the programs catches. What is on disk then is what a process killed before
// call N leaves behind.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/files/file_system.h"

namespace damsul::testing {

/// Derives from nothing, so that only a catch-all handler takes it; the frozen
/// tree keeps such a handler from changing anything either.
struct Cut {};

class CuttingFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;

  /// Freezes the tree at mutating call `n` (1 for the first); 0: never.
  void cut_at(std::size_t n) { cut_at_ = n; }
  bool frozen() const { return frozen_; }
  /// Every mutating call seen, frozen or not, as "rename app -> app_bak" and the like.
  const std::vector<std::string>& calls() const { return calls_; }

  void rename_no_replace(const path& src, const path& dst) override;
  void replace_file(const path& src, const path& dst) override;
  void remove_file(const path& p) override;
  void remove_empty_folder(const path& p) override;
  void make_owner_writable(const path& p) override;
  void append(const path& p, std::string_view bytes) override;
  void create_new_folder(const path& p) override;
  void create_output_folder(const path& p) override;
  std::unique_ptr<OutputFile> create_output_file(const path& p) override;
  std::unique_ptr<OutputFile> open_output_file_at_end(const path& p, std::uint64_t* size) override;

  /// Counts one mutating call; throws Cut from the cut on. (The output files this
  /// object hands out count their writes here.)
  void mutate(std::string what);

 private:
  std::size_t cut_at_ = 0;
  bool frozen_ = false;
  std::vector<std::string> calls_;
};

}  // namespace damsul::testing
