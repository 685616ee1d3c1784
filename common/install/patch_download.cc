#include "common/install/patch_download.h"

#include <algorithm>
#include <memory>

#include "common/base/error.h"
#include "common/crypto/background_sha256.h"
#include "common/crypto/published_signature.h"
#include "common/process/process_snapshot.h"

namespace damsul::install {
namespace {

std::uint64_t room_on_volume(FileSystem& fs, const std::filesystem::path& folder) {
  try {
    const std::uint64_t free = fs.free_space(folder);
    return free > ROOM_TO_SPARE ? free - ROOM_TO_SPARE : 0;
  } catch (const Error&) {
    return MOST_PATCH_BYTES;  // the write itself fails when the disk is full
  }
}

[[noreturn]] void over_the_limit(std::uint64_t limit) {
  throw GeneralError("받을 크기가 한도를 넘음(" + std::to_string(limit / 1048576) + "MB)");
}

[[noreturn]] void size_differs(const std::string& got, std::uint64_t expected) {
  throw GeneralError("받은 크기가 다름(" + got + "/" + std::to_string(expected) + ")");
}

bool all_digits(const std::optional<std::string>& text) {
  return text && !text->empty() && text->find_first_not_of("0123456789") == std::string::npos;
}

// Writes the body to the file from its first byte, counting and hashing what
// arrives, and stops it at the first bound it passes.
class BoundedFileSink : public HttpBodySink {
 public:
  BoundedFileSink(FileSystem& fs, const PatchFetch& fetch, const std::filesystem::path& file)
      : fs_(fs), fetch_(fetch), file_(file) {}

  void begin(const HttpResponseHead& head) override {
    declared_text_ = head.content_length;
    declared_ = declared_length(head.content_length);
    if (fetch_.expected_size && declared_ && *declared_ != *fetch_.expected_size) {
      size_differs(std::to_string(*declared_), *fetch_.expected_size);
    }
    limit_ = std::min(MOST_PATCH_BYTES, room_on_volume(fs_, file_.parent_path()));
    // Digits too many for any integer declare more than any bound.
    if ((declared_ && *declared_ > limit_) || (!declared_ && all_digits(declared_text_))) {
      over_the_limit(limit_);
    }
    std::uint64_t most = limit_;
    if (fetch_.expected_size) most = std::min(most, *fetch_.expected_size);
    if (declared_) most = std::min(most, *declared_);
    allowance_ = BODY_BASE_SECONDS + static_cast<double>(most) / SLOWEST_BYTES_PER_SECOND;
    started_ = fetch_.clock.seconds();
    out_ = fs_.create_output_file(file_);
  }

  void write(std::string_view piece) override {
    if (fetch_.expected_size && piece.size() > *fetch_.expected_size - got_) {
      size_differs(std::to_string(got_ + piece.size()), *fetch_.expected_size);
    }
    if (piece.size() > limit_ - got_) over_the_limit(limit_);
    if (fetch_.clock.seconds() - started_ > allowance_) {
      throw NetworkError(
          "TimeoutError",
          "the body took longer than " + std::to_string(static_cast<long long>(allowance_)) + " s");
    }
    out_->write(piece);
    hash_.update(piece);
    got_ += piece.size();
  }

  /// Closes the file and checks that the body is whole.
  void finish() {
    if (out_) out_->close();
    if (declared_ && got_ != *declared_) {
      throw GeneralError("받은 크기가 다름(" + std::to_string(got_) + "/" + *declared_text_ + ")");
    }
    if (fetch_.expected_size && got_ != *fetch_.expected_size) {
      size_differs(std::to_string(got_), *fetch_.expected_size);
    }
    if (got_ == 0) throw GeneralError("받은 크기가 0");
  }

  std::uint64_t got() const { return got_; }
  Sha256Digest digest() { return hash_.finish(); }

 private:
  FileSystem& fs_;
  const PatchFetch& fetch_;
  const std::filesystem::path file_;
  std::unique_ptr<OutputFile> out_;
  std::optional<std::string> declared_text_;
  std::optional<std::uint64_t> declared_;
  std::uint64_t limit_ = MOST_PATCH_BYTES;
  std::uint64_t got_ = 0;
  double allowance_ = PATCH_DEADLINE_SECONDS;
  double started_ = 0;
  BackgroundSha256 hash_;
};

}  // namespace

FetchedPatch fetch_patch(FileSystem& fs, const PatchFetch& fetch,
                         const std::filesystem::path& file) {
  const HttpRequest request{fetch.url, fetch.user_agent, PATCH_DEADLINE_SECONDS};
  BoundedFileSink sink(fs, fetch, file);
  fetch.client.get(request, sink);
  sink.finish();
  const FetchedPatch fetched{sink.got(), sink.digest()};
  if (fetch.expected_sha256 && ascii_lower(*fetch.expected_sha256) != hex(fetched.digest)) {
    throw GeneralError("받은 파일의 SHA-256이 다름");
  }
  // Before the archive is even opened: what the key does not vouch for is not parsed.
  if (fetch.key) check_published_signature(fetch.client, request, *fetch.key, fetched.digest);
  return fetched;
}

}  // namespace damsul::install
