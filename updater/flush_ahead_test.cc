/*
 * Tests FlushAhead over a file system that counts created files, written bytes and closes, and
 * records each flush_volume path under a mutex, throwing when told to. The first test sends
 * batches of files through FlushAhead. It checks whether a flush of the folder was asked for, that
 * every file and byte reached the inner system, and that failing flushes come out of finish(). The
 * second makes every close fail and expects the writing as a whole to throw.
 */
#include "updater/flush_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/base/error.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

// Output files that only count what they receive; flushes recorded (from the
// flushing thread) and, when asked, failing.
class RecordingFileSystem : public damsul::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;

  std::unique_ptr<damsul::OutputFile> create_output_file(const path&) override {
    ++created;
    return std::make_unique<CountingFile>(*this);
  }
  // Runs on FlushAhead's threads, hence the lock; the path is recorded before the throw, so a
  // failing flush still shows as asked for.
  void flush_volume(const path& p) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    flushed_.push_back(p);
    if (fail) throw damsul::OsError::from_errno("syncfs", EIO, {p});
  }
  // Hands back a copy taken under the lock, so the caller never reads the vector while a thread
  // appends.
  std::vector<path> flushed() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return flushed_;
  }

  bool fail = false;
  bool fail_closing = false;
  std::uint64_t created = 0;
  std::atomic<std::uint64_t> closed{0};  // files may close on other threads
  // created and bytes change only on the test's thread, because creating and writing go straight
  // through FlushAhead.
  std::uint64_t bytes = 0;

 private:
  struct CountingFile : damsul::OutputFile {
    explicit CountingFile(RecordingFileSystem& owner) : owner_(owner) {}
    void write(std::string_view piece) override { owner_.bytes += piece.size(); }
    void close() override {
      ++owner_.closed;
      if (owner_.fail_closing) throw damsul::OsError::from_errno("close", EIO, {"file"});
    }
    RecordingFileSystem& owner_;
  };

  std::mutex mutex_;
  std::vector<path> flushed_;
};

TEST(FlushAheadTest, FlushesTheFolderAfterEnoughFilesOrBytesAndForwardsTheFiles) {
  const std::uint64_t files_per_flush = FlushAhead::kFilesPerFlush;
  const std::string one_write(1 << 20, 'b');
  // Traced thresholds: 1023 one-byte files reach neither 1024 files nor 16 MiB, so nothing
  // flushes. The 1024th close asks for one flush. One file of 1 + 16 × 1 MiB bytes crosses 16 MiB
  // on its last write. 2048 failing files ask for at least one flush.
  const struct {
    const char* what;
    std::uint64_t files;
    std::uint64_t writes_per_file;  // of one_write, after a first write of one byte
    bool flushes_fail;
    bool flushed;
  } cases[] = {
      {"fewer files than a flush waits for", files_per_flush - 1, 0, false, false},
      {"as many files as a flush waits for", files_per_flush, 0, false, true},
      {"enough bytes in one file", 1, FlushAhead::kBytesPerFlush >> 20, false, true},
      {"flushes that fail, which finish() reports", 2 * files_per_flush, 0, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = "app_upd";
    RecordingFileSystem recording(damsul::real_file_system());
    recording.fail = c.flushes_fail;
    {
      FlushAhead files(recording, folder);
      for (std::uint64_t i = 0; i < c.files; ++i) {
        const auto out = files.create_output_file(folder / std::to_string(i));
        out->write("a");
        for (std::uint64_t w = 0; w < c.writes_per_file; ++w) out->write(one_write);
        out->close();
      }
      if (c.flushes_fail) {
        // A write-back error is told once: the swap must not follow it.
        EXPECT_THROW(files.finish(), damsul::OsError);
      } else {
        files.finish();
      }
      EXPECT_EQ(recording.closed, c.files);
    }  // waits for the flushes asked for
    const std::vector<fs::path> flushed = recording.flushed();
    // Only whether any flush happened is checked, because a flush asked for while another waits or
    // runs is dropped.
    EXPECT_EQ(!flushed.empty(), c.flushed);
    for (const fs::path& p : flushed) EXPECT_EQ(p, folder);
    EXPECT_EQ(recording.created, c.files);
    // Each file gets one byte plus writes_per_file MiB, e.g. 16 MiB + 1 in the byte case.
    EXPECT_EQ(recording.bytes, c.files * (1 + c.writes_per_file * one_write.size()));
  }
}

// Where files close on the threads, their failures come with finish().
TEST(FlushAheadTest, AFileThatFailsToCloseFailsTheWriting) {
  RecordingFileSystem recording(damsul::real_file_system());
  recording.fail_closing = true;
  FlushAhead files(recording, "app_upd");
  // The check spans both the closes and finish(). Where close is direct, the first close throws;
  // where closing is deferred to the threads, finish() does.
  EXPECT_THROW(
      {
        for (int i = 0; i < 3; ++i)
          files.create_output_file("app_upd/" + std::to_string(i))->close();
        files.finish();
      },
      damsul::OsError);
}

}  // namespace
}  // namespace updater
