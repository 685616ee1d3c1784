// Putting extracted files on disk while the extraction goes on, so that the flush
// before the swap finds little left to write.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "common/file_system.h"

namespace updater {

/// Forwards every call to `inner`. Each time the output files made through it have
/// been closed kFilesPerFlush times more or received kBytesPerFlush more bytes, a
/// thread of its own calls inner.flush_volume(folder), whose failures it ignores;
/// the caller goes on writing meanwhile. This takes nothing from the final flush that must follow
/// the writing; it only lets the system write back while there is still other
/// work. (On Windows flush_volume has nothing to do: files are flushed as they close.)
class FlushAhead : public damsul::ForwardingFileSystem {
 public:
  static constexpr std::uint64_t kFilesPerFlush = 1024;
  static constexpr std::uint64_t kBytesPerFlush = 16 << 20;

  FlushAhead(damsul::FileSystem& inner, std::filesystem::path folder);
  /// Waits for the flushes asked for so far.
  ~FlushAhead() override;
  FlushAhead(const FlushAhead&) = delete;
  FlushAhead& operator=(const FlushAhead&) = delete;

  std::unique_ptr<damsul::OutputFile> create_output_file(const path& p) override;

 private:
  class CountingFile;

  void count(std::uint64_t files, std::uint64_t bytes);
  void flush_when_asked();

  const std::filesystem::path folder_;
  std::uint64_t files_ = 0;  // since the last flush was asked for
  std::uint64_t bytes_ = 0;
  std::mutex mutex_;
  std::condition_variable asked_;
  bool flush_asked_ = false;
  bool ending_ = false;
  std::thread flusher_;  // started with the first flush asked for
};

}  // namespace updater
