#include "updater/flush_ahead.h"

#include <utility>

#include "common/base/error.h"

namespace updater {

// Counts what goes through it, and leaves its closing to the threads where
// closing flushes.
class FlushAhead::ClosingLater : public damsul::OutputFile {
 public:
  ClosingLater(std::unique_ptr<damsul::OutputFile> inner, FlushAhead& owner)
      : inner_(std::move(inner)), owner_(owner) {}

  void write(std::string_view bytes) override {
    inner_->write(bytes);
    owner_.count(0, bytes.size());
  }
  void close() override {
    if (kClosingFlushes) {
      owner_.close_later(std::move(inner_));
    } else {
      inner_->close();
    }
    owner_.count(1, 0);
  }

 private:
  std::unique_ptr<damsul::OutputFile> inner_;
  FlushAhead& owner_;
};

FlushAhead::FlushAhead(damsul::FileSystem& inner, std::filesystem::path folder)
    : ForwardingFileSystem(inner), folder_(std::move(folder)), work_(kThreads, kMostWaitingFiles) {}

std::unique_ptr<damsul::OutputFile> FlushAhead::create_output_file(const path& p) {
  return std::make_unique<ClosingLater>(ForwardingFileSystem::create_output_file(p), *this);
}

void FlushAhead::close_later(std::unique_ptr<damsul::OutputFile> file) {
  // A task must be copyable: the file travels in a shared pointer.
  work_.post([file = std::shared_ptr<damsul::OutputFile>(std::move(file))] { file->close(); });
}

void FlushAhead::count(std::uint64_t files, std::uint64_t bytes) {
  files_ += files;
  bytes_ += bytes;
  if (files_ < kFilesPerFlush && bytes_ < kBytesPerFlush) return;
  files_ = 0;
  bytes_ = 0;
  // One at a time: a flush writes back whatever is written until it ends.
  if (flushing_volume_.exchange(true)) return;
  work_.post([this] {
    // A write-back error is reported once, to the first flush that sees it: it
    // fails the extraction (finish() throws it), so no swap follows lost data.
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag = false; }
    } done{flushing_volume_};
    ForwardingFileSystem::flush_volume(folder_);
  });
}

}  // namespace updater
