// Fetching a patch archive and proving it, the same way in both programs.
//
// The body goes to a file in a private folder, hashed on the way, and is bounded
// at every turn:
// - its size: never more than a numeric Content-Length, the size the update
//   service stated for it, the free space of the folder's volume less 50 MiB, or
//   8 GiB; a declared length beyond a bound is refused before the first byte is
//   written;
// - its time: the requests as a whole (connecting, the head, the body, every
//   redirect, every resumed request of the run) within PATCH_DEADLINE_SECONDS,
//   and the archive's body within an allowance that grows with the size it may
//   have (BODY_BASE_SECONDS and one second per SLOWEST_BYTES_PER_SECOND), counted
//   from its first byte in this run, so that a body trickled a byte at a time
//   ends however often it is resumed;
// - the signature's fetch, with its own deadline (published_signature.h).
// What arrived must be whole: as long as the archive's declared length, as long
// as the stated size, as the stated SHA-256 says, not empty; with a key, signed
// with it.
//
// Resuming. When an attempt ends with part of the archive and its first response
// named a validator (an ETag, else a Last-Modified date) and the archive's
// length, the next attempt asks only for the rest: "Range: bytes={n}-" with
// "If-Range: {validator}". A 206 whose Content-Range starts at n, ends at the last
// byte and names the same total (and whose Content-Length, ETag and
// Last-Modified, when sent, agree) is appended. Any other answer starts the
// archive over: a 200 is taken from its first byte; a 416 or a disagreeing 206
// is asked for again whole, at once, within the same attempt. The SHA-256 covers
// the whole archive once, in order, on its own thread: a resumed piece is hashed
// first, then what follows.
//
// Keeping. With a keep folder (kept_download_folder(): in the install's runtime
// folder, of this account, mode 0700), the archive is written there instead of
// the run's work folder, beside a small file naming its address, validator,
// length and start (KEPT_META_FILE); an unfinished archive stays for the next
// run of either program, which resumes it for the same address. It is discarded
// when it is whole (the update went on with it), when its address, validator or
// length differ, when it is 7 days old (KEPT_DAYS, by the caller's wall clock),
// when the folder, the archive or the description is not this account's, a link
// or anything but what it should be, and when the server answers without a
// validator. A folder that cannot be had (another account's that cannot be
// removed, a runtime folder that cannot be written) leaves the run to its work
// folder, resuming within the run only.
//
// Nothing kept is trusted: an archive put together from more than one response
// (within the run or across runs) is proven as any other, and when the proof (the
// length, the digest, the signature, or the caller's own checks) fails, it is
// fetched whole once more, at once, and proven again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/clock.h"
#include "common/console/console.h"
#include "common/crypto/background_sha256.h"
#include "common/crypto/sha256.h"
#include "common/crypto/update_key.h"
#include "common/files/file_system.h"
#include "common/http/http_client.h"
#include "common/install/install_layout.h"

namespace damsul::install {

inline constexpr std::uint64_t MOST_PATCH_BYTES = std::uint64_t{8} << 30;
inline constexpr std::uint64_t ROOM_TO_SPARE = 52428800;  // 50 MiB
inline constexpr double PATCH_DEADLINE_SECONDS = 6 * 3600;
inline constexpr double BODY_BASE_SECONDS = 120;
inline constexpr double SLOWEST_BYTES_PER_SECOND = 32768;

/// A kept archive older than this is discarded.
inline constexpr int KEPT_DAYS = 7;

struct PatchFetch {
  HttpClient& client;
  /// The archive's address and the program's user agent; the deadline is set here.
  std::string url;
  std::string user_agent;
  /// What the update service said the archive is, when it said so.
  std::optional<std::uint64_t> expected_size;
  std::optional<std::string> expected_sha256;  // hexadecimal digits, either case
  /// The install's key: with one, the archive's published signature must prove it.
  const std::optional<UpdateKey>& key;
  MonotonicClock& clock;
  /// Where the progress line goes while a body arrives (download_progress.h): only
  /// when it is a console. Nothing: no progress.
  TextSink* progress = nullptr;
  /// Told, before its bytes are written, that a response continues the archive
  /// after the `from` bytes already there (the program's log line).
  std::function<void(std::uint64_t from)> on_resume = {};
};

struct FetchedPatch {
  std::uint64_t size = 0;
  Sha256Digest digest{};
  /// Whether the archive was put together from more than one response (the last
  /// proof included the whole fetch that followed a failed proof, when one did).
  bool resumed = false;
};

/// Where an unfinished archive is kept between runs, and the wall clock's now
/// (seconds since 1970 UTC) that decides its age.
struct PatchKeeping {
  std::filesystem::path folder;  // kept_download_folder()
  std::int64_t now = 0;
};

/// One archive's download over the attempts of a run (and, with keeping, over
/// runs).
class PatchDownload {
 public:
  /// `work_file`: a new file in the run's private work folder, the archive's place
  /// when nothing is kept. `keep`: the keep folder and now; nothing: within the
  /// run only. Opening the keep folder (and discarding what it must) happens here;
  /// its failures only leave the run to `work_file`.
  PatchDownload(FileSystem& fs, const PatchFetch& fetch, std::filesystem::path work_file,
                std::optional<PatchKeeping> keep = std::nullopt);
  /// Closes the archive. A whole archive, or a piece the next run could not
  /// resume, is removed from the keep folder with the folder; an unfinished one
  /// stays there for the next run (also after an interruption).
  ~PatchDownload();
  PatchDownload(const PatchDownload&) = delete;
  PatchDownload& operator=(const PatchDownload&) = delete;

  /// One attempt: fetches the rest of the archive (all of it when nothing can be
  /// resumed) and proves it: the length, the stated size and SHA-256, the
  /// signature, then `check` (the caller's checks of the archive's file, which
  /// throw). An archive put together from more than one response that fails its
  /// proof is fetched whole once more and proven again. Failures: as
  /// fetch_patch's, and what `check` throws; an interruption passes unchanged.
  FetchedPatch attempt(const std::function<void(const std::filesystem::path&)>& check = {});

  /// The archive's file: in the keep folder when one is used, else `work_file`.
  const std::filesystem::path& archive() const { return archive_; }
  /// Whether the archive is kept in the keep folder (rather than the work file).
  bool keeping() const { return keeping_; }
  /// Whether the archive (as it stands) was put together from more than one
  /// response: for a `check` that tests more of such an archive.
  bool pieced() const { return pieced_; }

 private:
  class Sink;
  struct RangeRefused {};

  void open_keep_folder(const PatchKeeping& keep);
  bool resume_kept();
  void fetch_rest();
  void check_complete();
  FetchedPatch prove(const std::function<void(const std::filesystem::path&)>& check);
  void start_over();
  void begin_whole(const HttpResponseHead& head);
  void continue_after(std::uint64_t from);
  void write_meta();
  void remove_meta();
  bool resumable() const;
  double deadline_left();

  FileSystem& fs_;
  const PatchFetch fetch_;
  std::filesystem::path work_file_;
  std::filesystem::path folder_;  // the keep folder, when keeping
  std::filesystem::path archive_;
  bool keeping_ = false;
  std::int64_t now_ = 0;

  std::unique_ptr<OutputFile> out_;
  std::unique_ptr<BackgroundSha256> hash_;
  std::uint64_t got_ = 0;               // bytes in the file
  std::uint64_t kept_unhashed_ = 0;     // of them, a kept piece's, not hashed yet
  std::optional<std::uint64_t> total_;  // the archive's length as first declared
  std::string total_text_;              // as received, for messages
  std::string validator_;               // If-Range for the rest; empty: none
  std::optional<std::string> etag_;
  std::optional<std::string> last_modified_;
  std::int64_t since_ = 0;  // when the archive was started (wall clock)
  bool pieced_ = false;     // put together from more than one response
  bool whole_ = false;      // proven whole
  std::optional<double> body_started_;
  std::optional<double> first_request_;
};

/// Removes the keep folder and what it holds, never raising: for an update that
/// went on without the kept archive (a delta), which leaves nothing to resume.
void discard_kept_download(FileSystem& fs, const std::filesystem::path& folder);

/// Fetches the archive into `file` (a new file in a private work folder) in one
/// attempt and proves it as described above. Failures: GeneralError for a size
/// or digest that differs or a body over a bound ("받을 크기가 한도를 넘음", "받은
/// 크기가 다름", "받은 크기가 0", "받은 파일의 SHA-256이 다름"), NetworkError kind
/// "TimeoutError" for a body past its allowance, SignatureError, and the HTTP
/// client's errors; an interruption passes unchanged.
FetchedPatch fetch_patch(FileSystem& fs, const PatchFetch& fetch,
                         const std::filesystem::path& file);

}  // namespace damsul::install
