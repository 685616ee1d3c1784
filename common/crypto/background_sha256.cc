/*
 * Hashes pieces in order on one worker thread. The pieces pass through a deque guarded by one
 * mutex, and every change is signalled on one condition variable. update blocks while four pieces
 * wait. The worker marks itself busy while it hashes a piece outside the lock. finish waits until
 * the deque is empty and the worker idle, or until a failure is stored, then either rethrows the
 * failure or finalizes the digest. The destructor drops the queued pieces and joins the thread.
 */
#include "common/crypto/background_sha256.h"

namespace damsul {
namespace {

// A download piece is at most 256 KiB: a few of them are about a megabyte.
constexpr std::size_t kMostWaitingPieces = 4;

}  // namespace

// thread_ is the last member, so every other member is built before the thread starts using them.
BackgroundSha256::BackgroundSha256() : thread_([this] { hash_pieces(); }) {}

BackgroundSha256::BackgroundSha256(std::function<void(std::size_t)> before_piece)
    : before_piece_(std::move(before_piece)), thread_([this] { hash_pieces(); }) {}

BackgroundSha256::~BackgroundSha256() {
  {
    const std::lock_guard lock(mutex_);
    no_more_ = true;
    waiting_.clear();
  }
  changed_.notify_all();
  thread_.join();
}

void BackgroundSha256::update(std::string_view piece) {
  std::unique_lock lock(mutex_);
  // Waking on failure_ keeps a writer from blocking forever on a full deque once the worker has
  // stopped.
  changed_.wait(lock, [this] { return waiting_.size() < kMostWaitingPieces || failure_; });
  if (failure_) return;  // finish() reports it
  waiting_.emplace_back(piece);
  lock.unlock();
  changed_.notify_all();
}

Sha256Digest BackgroundSha256::finish() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return (waiting_.empty() && idle_) || failure_; });
    if (failure_) std::rethrow_exception(failure_);
  }
  // The wait left the worker idle with nothing queued, so hash_ is read here without the lock.
  return hash_.finish();
}

void BackgroundSha256::hash_pieces() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !waiting_.empty() || no_more_; });
    // The deque is empty only because no_more_ is set, and the destructor cleared the deque first.
    if (waiting_.empty()) return;  // only when no more will come
    std::string piece = std::move(waiting_.front());
    waiting_.pop_front();
    // idle_ turns false before the lock is dropped, so finish cannot see an empty deque and an
    // idle worker while this piece is still unhashed.
    idle_ = false;
    lock.unlock();
    // This wakes an update blocked on a full deque, now that there is room.
    changed_.notify_all();
    try {
      if (before_piece_) before_piece_(pieces_++);
      hash_.update(piece);
    } catch (...) {
      lock.lock();
      failure_ = std::current_exception();
      idle_ = true;
      changed_.notify_all();
      return;
    }
    lock.lock();
    idle_ = true;
    changed_.notify_all();
  }
}

}  // namespace damsul
