#include "common/zip/read_window.h"

#include <gtest/gtest.h>

#include <string>

namespace damsul {
namespace {

// A file in memory that counts what is read from it.
class CountingFile : public RandomAccessFile {
 public:
  explicit CountingFile(std::string bytes) : inner_(memory_file(std::move(bytes))) {}

  std::uint64_t size() const override { return inner_->size(); }
  std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t count) const override {
    ++reads;
    const std::size_t got = inner_->read_at(offset, buffer, count);
    bytes_read += got;
    return got;
  }

  mutable std::size_t reads = 0;
  mutable std::uint64_t bytes_read = 0;

 private:
  std::unique_ptr<RandomAccessFile> inner_;
};

std::string numbered_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

constexpr std::size_t kCapacity = 1000;

// Records of every size up to the capacity, one after the other, as a reader of
// many small members asks for them: each byte is read from the file once.
TEST(ReadWindowTest, ReadingForwardReadsEveryByteOnceInWholeWindows) {
  const std::string bytes = numbered_bytes(50'000);
  CountingFile file(bytes);
  ReadWindow window(file, bytes.size(), kCapacity);
  std::uint64_t offset = 0;
  for (std::size_t count = 1; offset < bytes.size(); count = (count + 37) % kCapacity + 1) {
    SCOPED_TRACE("offset " + std::to_string(offset) + ", count " + std::to_string(count));
    const std::string_view got = window.bytes(offset, count);
    const std::string want = bytes.substr(offset, count);
    ASSERT_EQ(got, want);
    offset += got.size();
  }
  EXPECT_EQ(file.bytes_read, bytes.size());
  // Every refill but the last reads at least what the largest request left free.
  EXPECT_LE(file.reads, bytes.size() / (kCapacity / 2) + 1);
}

TEST(ReadWindowTest, PiecesOfALongRangeJoinUpAndComeFromFullWindows) {
  const std::string bytes = numbered_bytes(10'500);
  CountingFile file(bytes);
  ReadWindow window(file, bytes.size(), kCapacity);
  window.bytes(0, 10);  // a local header, say, then data that run far beyond the window
  std::string joined;
  for (std::uint64_t offset = 10; offset < bytes.size();) {
    const std::string_view piece = window.some(offset, bytes.size() - offset);
    ASSERT_FALSE(piece.empty());
    EXPECT_LE(piece.size(), kCapacity);
    joined += piece;
    offset += piece.size();
  }
  EXPECT_EQ(joined, bytes.substr(10));
  EXPECT_EQ(file.bytes_read, bytes.size());
  EXPECT_EQ(file.reads, 11u);
}

TEST(ReadWindowTest, RequestsAnywhereGiveTheFilesBytesAndStopAtTheEnd) {
  const std::string bytes = numbered_bytes(5'000);
  CountingFile file(bytes);
  const std::uint64_t end = 4'000;  // the file goes on after the window's range
  ReadWindow window(file, end, kCapacity);
  const struct {
    const char* what;
    std::uint64_t offset;
    std::size_t count;
    std::size_t expected;  // bytes returned
  } cases[] = {
      {"the start", 0, 100, 100},
      {"across the held part's end", 900, 300, 300},
      {"back before what is held", 10, 20, 20},
      {"more than the capacity", 50, 5'000, kCapacity},
      {"up to the end", end - 40, 40, 40},
      {"past the end", end - 40, 100, 40},
      {"at the end", end, 10, 0},
      {"beyond the end", end + 10, 10, 0},
      {"nothing", 300, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string_view got = window.bytes(c.offset, c.count);
    EXPECT_EQ(got.size(), c.expected);
    EXPECT_EQ(got, std::string_view(bytes).substr(c.offset, c.expected));
    const std::string_view piece = window.some(c.offset, c.count);
    EXPECT_EQ(piece, std::string_view(bytes).substr(c.offset, piece.size()));
    EXPECT_EQ(piece.empty(), c.expected == 0);
  }
}

TEST(ReadWindowTest, AFileShorterThanTheRangeGivesFewerBytes) {
  const std::string bytes = numbered_bytes(1'500);
  CountingFile file(bytes);
  ReadWindow window(file, 3'000, kCapacity);  // declared longer than the file
  EXPECT_EQ(window.bytes(1'200, 500), std::string_view(bytes).substr(1'200));
  EXPECT_EQ(window.bytes(1'500, 10), "");
  EXPECT_EQ(window.some(1'600, 10), "");
}

}  // namespace
}  // namespace damsul
