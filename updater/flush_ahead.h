// Putting extracted files on disk while the extraction goes on, so that the
// extraction does not wait for each file's flush and the flush before the swap
// finds little left to write.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "common/files/file_system.h"
#include "updater/background_work.h"

namespace updater {

/// Forwards every call to `inner`, and takes the flushing off the caller's path,
/// onto threads of its own:
/// - where closing an output file flushes it (Windows, see file_system.h), output
///   files made through it are closed there while the caller writes the next
///   ones; flushes of several files at once also let the system combine them;
/// - each time kFilesPerFlush more files were closed or kBytesPerFlush more bytes
///   written, inner.flush_volume(folder) runs there (POSIX: syncfs), so that the
///   system writes back while there is still other work. A write-back error is
///   told only to the first flush that sees it, so its failure is kept for
///   finish(), like a failed close.
class FlushAhead : public damsul::ForwardingFileSystem {
 public:
  static constexpr std::uint64_t kFilesPerFlush = 1024;
  static constexpr std::uint64_t kBytesPerFlush = 16 << 20;
#ifdef _WIN32
  static constexpr bool kClosingFlushes = true;
#else
  static constexpr bool kClosingFlushes = false;
#endif
  static constexpr std::size_t kThreads = 4;
  static constexpr std::size_t kMostWaitingFiles = 64;

  FlushAhead(damsul::FileSystem& inner, std::filesystem::path folder);

  std::unique_ptr<damsul::OutputFile> create_output_file(const path& p) override;

  /// Waits until every output file made through it is closed and every flush
  /// ahead has ended; throws the first failure of closing a file or of flushing
  /// the volume (OsError), where that happened on the threads.
  void finish() { work_.wait(); }

 private:
  class ClosingLater;

  void count(std::uint64_t files, std::uint64_t bytes);
  void close_later(std::unique_ptr<damsul::OutputFile> file);

  const std::filesystem::path folder_;
  std::uint64_t files_ = 0;  // since the last flush of the volume was asked for
  std::uint64_t bytes_ = 0;
  std::atomic<bool> flushing_volume_{false};  // a flush of the volume waits or runs
  BackgroundWork work_;                       // last: its threads end before the rest goes
};

}  // namespace updater
