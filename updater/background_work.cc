/*
 * Runs posted tasks on the started threads around one mutex-guarded deque. post() blocks on room_
 * while most_waiting_ tasks wait. A worker pops a task, counts it in running_ and runs it
 * unlocked; the worker that leaves the deque empty with nothing running wakes all_done_. wait()
 * and the destructor both wait for that idle state, and only wait() rethrows the first captured
 * failure.
 */
#include "updater/background_work.h"

#include <system_error>
#include <utility>

namespace updater {

BackgroundWork::BackgroundWork(std::size_t threads, std::size_t most_waiting)
    : most_waiting_(most_waiting) {
  try {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run_tasks(); });
  } catch (const std::system_error&) {
    // Fewer threads, or none: post() then runs the tasks itself.
  }
}

BackgroundWork::~BackgroundWork() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    all_done_.wait(lock, [this] { return waiting_.empty() && running_ == 0; });
    // Set only once the deque is drained, so a worker woken by it finds nothing waiting and
    // returns at the check below.
    ending_ = true;
  }
  task_waiting_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void BackgroundWork::post(std::function<void()> task) {
  if (threads_.empty()) {
    run(task);
    return;
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return waiting_.size() < most_waiting_; });
    waiting_.push_back(std::move(task));
  }
  task_waiting_.notify_one();
}

void BackgroundWork::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  all_done_.wait(lock, [this] { return waiting_.empty() && running_ == 0; });
  if (first_failure_) std::rethrow_exception(std::exchange(first_failure_, nullptr));
}

void BackgroundWork::run_tasks() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    task_waiting_.wait(lock, [this] { return !waiting_.empty() || ending_; });
    if (waiting_.empty()) return;
    const std::function<void()> task = std::move(waiting_.front());
    waiting_.pop_front();
    ++running_;
    lock.unlock();
    room_.notify_one();
    run(task);
    lock.lock();
    if (--running_ == 0 && waiting_.empty()) all_done_.notify_all();
  }
}

// Called with mutex_ unlocked on both paths, since the catch takes it; only the first failure is
// kept.
void BackgroundWork::run(const std::function<void()>& task) {
  try {
    task();
  } catch (...) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!first_failure_) first_failure_ = std::current_exception();
  }
}

}  // namespace updater
