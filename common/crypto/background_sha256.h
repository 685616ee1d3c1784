// SHA-256 on a thread of its own, fed piece by piece: the download goes on
// receiving and writing while the pieces before are hashed, so the digest adds
// next to nothing to the time a patch takes.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/crypto/sha256.h"

namespace damsul {

class BackgroundSha256 {
 public:
  BackgroundSha256();
  /// Tests only: `before_piece` runs on the thread before each piece is hashed,
  /// with the piece's number from 0; what it throws is the hash's failure.
  explicit BackgroundSha256(std::function<void(std::size_t)> before_piece);
  /// Stops the thread; what was not hashed yet is dropped.
  ~BackgroundSha256();
  BackgroundSha256(const BackgroundSha256&) = delete;
  BackgroundSha256& operator=(const BackgroundSha256&) = delete;

  /// Copies `piece` for the thread; waits while a few pieces are still waiting,
  /// so that memory stays bounded however fast the data arrives.
  void update(std::string_view piece);
  /// The digest of every piece given, once the thread has hashed them all.
  /// Throws what the hash threw.
  Sha256Digest finish();

 private:
  void hash_pieces();

  Sha256 hash_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> waiting_;
  bool no_more_ = false;
  bool idle_ = true;
  std::exception_ptr failure_;
  std::function<void(std::size_t)> before_piece_;
  std::size_t pieces_ = 0;
  std::thread thread_;
};

}  // namespace damsul
