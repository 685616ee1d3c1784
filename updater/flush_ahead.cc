#include "updater/flush_ahead.h"

#include <system_error>
#include <utility>

#include "common/error.h"

namespace updater {

// Counts what goes through it for the flushes ahead.
class FlushAhead::CountingFile : public damsul::OutputFile {
 public:
  CountingFile(std::unique_ptr<damsul::OutputFile> inner, FlushAhead& owner)
      : inner_(std::move(inner)), owner_(owner) {}

  void write(std::string_view bytes) override {
    inner_->write(bytes);
    owner_.count(0, bytes.size());
  }
  void close() override {
    inner_->close();
    owner_.count(1, 0);
  }

 private:
  std::unique_ptr<damsul::OutputFile> inner_;
  FlushAhead& owner_;
};

FlushAhead::FlushAhead(damsul::FileSystem& inner, std::filesystem::path folder)
    : ForwardingFileSystem(inner), folder_(std::move(folder)) {}

FlushAhead::~FlushAhead() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  asked_.notify_one();
  if (flusher_.joinable()) flusher_.join();
}

std::unique_ptr<damsul::OutputFile> FlushAhead::create_output_file(const path& p) {
  return std::make_unique<CountingFile>(ForwardingFileSystem::create_output_file(p), *this);
}

void FlushAhead::count(std::uint64_t files, std::uint64_t bytes) {
  files_ += files;
  bytes_ += bytes;
  if (files_ < kFilesPerFlush && bytes_ < kBytesPerFlush) return;
  files_ = 0;
  bytes_ = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    flush_asked_ = true;
  }
  if (!flusher_.joinable()) {
    try {
      flusher_ = std::thread([this] { flush_when_asked(); });
    } catch (const std::system_error&) {
      return;  // no flush ahead: the writing goes on as it would without
    }
  }
  asked_.notify_one();
}

// One flush for every request, or for several that came while one was under way;
// a request still open when the owner ends is carried out before the thread ends.
void FlushAhead::flush_when_asked() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    asked_.wait(lock, [this] { return flush_asked_ || ending_; });
    if (!flush_asked_) return;
    flush_asked_ = false;
    lock.unlock();
    try {
      ForwardingFileSystem::flush_volume(folder_);
    } catch (const damsul::Error&) {
      // The flush before the swap is the one that counts.
    }
    lock.lock();
  }
}

}  // namespace updater
