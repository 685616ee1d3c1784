// Fetching a patch archive and proving it, the same way in both programs.
//
// The body goes to a file in the run's private work folder (patch_work_folder.h),
// hashed on the way, and is bounded at every turn:
// - its size: never more than a numeric Content-Length, the size the update
//   service stated for it, the free space of the work folder's volume less
//   50 MiB, or 8 GiB; a declared length beyond a bound is refused before the
//   first byte is written;
// - its time: the request as a whole (connecting, the head, the body, every
//   redirect) within PATCH_DEADLINE_SECONDS, and the body within an allowance
//   that grows with the size it may have (BODY_BASE_SECONDS and one second per
//   SLOWEST_BYTES_PER_SECOND), so that a body trickled a byte at a time ends;
// - the signature's fetch, with its own deadline (published_signature.h).
// What arrived must be whole: as long as a declared length, as long as the
// stated size, as the stated SHA-256 says, not empty; with a key, signed with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/base/clock.h"
#include "common/crypto/sha256.h"
#include "common/crypto/update_key.h"
#include "common/files/file_system.h"
#include "common/http/http_client.h"

namespace damsul::install {

inline constexpr std::uint64_t MOST_PATCH_BYTES = std::uint64_t{8} << 30;
inline constexpr std::uint64_t ROOM_TO_SPARE = 52428800;  // 50 MiB
inline constexpr double PATCH_DEADLINE_SECONDS = 6 * 3600;
inline constexpr double BODY_BASE_SECONDS = 120;
inline constexpr double SLOWEST_BYTES_PER_SECOND = 32768;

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
};

struct FetchedPatch {
  std::uint64_t size = 0;
  Sha256Digest digest{};
};

/// Fetches the archive into `file` (a new file in a private work folder) and
/// proves it as described above. Failures: GeneralError for a size or digest
/// that differs or a body over a bound ("받을 크기가 한도를 넘음", "받은 크기가
/// 다름", "받은 크기가 0", "받은 파일의 SHA-256이 다름"), NetworkError kind
/// "TimeoutError" for a body past its allowance, SignatureError, and the HTTP
/// client's errors; an interruption passes unchanged.
FetchedPatch fetch_patch(FileSystem& fs, const PatchFetch& fetch,
                         const std::filesystem::path& file);

}  // namespace damsul::install
