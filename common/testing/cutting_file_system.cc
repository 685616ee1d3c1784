/*
 * Logs every mutating file-system call through mutate before passing it to the forwarded system,
 * so that a test can freeze the tree at a chosen call. Each override records a short text and only
 * then forwards. The output files it hands out wrap the inner file and count each write the same
 * way, while close passes straight through. The counter, the frozen flag and the call list live on
 * the CuttingFileSystem and are shared with those files.
 */
#include "common/testing/cutting_file_system.h"

#include <utility>

#include "common/text/utf8.h"

namespace damsul::testing {
namespace {

std::string text(const std::filesystem::path& p) { return path_to_utf8(p); }

// Writes that count as mutating calls of the file system that made the file.
class CuttingOutputFile : public OutputFile {
 public:
  // Holds a reference to the owning file system, which must outlive this file.
  CuttingOutputFile(std::unique_ptr<OutputFile> inner, CuttingFileSystem& owner, std::string name)
      : inner_(std::move(inner)), owner_(owner), name_(std::move(name)) {}
  void write(std::string_view bytes) override {
    owner_.mutate("write " + name_);
    inner_->write(bytes);
  }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<OutputFile> inner_;
  CuttingFileSystem& owner_;
  std::string name_;
};

}  // namespace

void CuttingFileSystem::mutate(std::string what) {
  calls_.push_back(std::move(what));
  // Once frozen, the flag stays set even if cut_at changes. With cut_at(3), calls one and two
  // pass; the third is logged, freezes the tree and throws, and so does every later call.
  if (cut_at_ != 0 && calls_.size() >= cut_at_) frozen_ = true;
  if (frozen_) throw Cut{};
}

void CuttingFileSystem::rename_no_replace(const path& src, const path& dst) {
  mutate("rename " + text(src) + " -> " + text(dst));
  ForwardingFileSystem::rename_no_replace(src, dst);
}

void CuttingFileSystem::replace_file(const path& src, const path& dst) {
  mutate("replace " + text(dst) + " with " + text(src));
  ForwardingFileSystem::replace_file(src, dst);
}

void CuttingFileSystem::remove_file(const path& p) {
  mutate("remove " + text(p));
  ForwardingFileSystem::remove_file(p);
}

void CuttingFileSystem::remove_empty_folder(const path& p) {
  mutate("remove folder " + text(p));
  ForwardingFileSystem::remove_empty_folder(p);
}

void CuttingFileSystem::make_owner_writable(const path& p) {
  mutate("chmod " + text(p));
  ForwardingFileSystem::make_owner_writable(p);
}

void CuttingFileSystem::append(const path& p, std::string_view bytes) {
  mutate("append " + text(p));
  ForwardingFileSystem::append(p, bytes);
}

void CuttingFileSystem::create_new_folder(const path& p) {
  mutate("mkdir " + text(p));
  ForwardingFileSystem::create_new_folder(p);
}

void CuttingFileSystem::create_output_folder(const path& p) {
  mutate("mkdir " + text(p));
  ForwardingFileSystem::create_output_folder(p);
}

std::unique_ptr<OutputFile> CuttingFileSystem::create_output_file(const path& p) {
  // Counted before the inner call, so a cut creation leaves no file behind.
  mutate("create " + text(p));
  return std::make_unique<CuttingOutputFile>(ForwardingFileSystem::create_output_file(p), *this,
                                             text(p));
}

std::unique_ptr<OutputFile> CuttingFileSystem::open_output_file_at_end(const path& p,
                                                                       std::uint64_t* size) {
  mutate("open at end " + text(p));
  return std::make_unique<CuttingOutputFile>(ForwardingFileSystem::open_output_file_at_end(p, size),
                                             *this, text(p));
}

}  // namespace damsul::testing
