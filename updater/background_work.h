// A few threads that carry out tasks while their owner goes on with other work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace updater {

/// Runs posted tasks on `threads` threads, in no particular order. At most
/// `most_waiting` tasks wait at a time: post() blocks until one is taken, so that
/// memory stays bounded. Where no thread can be started, tasks run within post().
class BackgroundWork {
 public:
  BackgroundWork(std::size_t threads, std::size_t most_waiting);
  /// Waits for every task posted; their failures are dropped.
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  void post(std::function<void()> task);
  /// Waits for every task posted so far, then throws the first exception that
  /// one of them threw (once), if any.
  void wait();

 private:
  void run_tasks();
  void run(const std::function<void()>& task);

  const std::size_t most_waiting_;
  std::mutex mutex_;
  std::condition_variable task_waiting_;  // for the threads
  std::condition_variable room_;          // for post()
  std::condition_variable all_done_;      // for wait() and the destructor
  std::deque<std::function<void()>> waiting_;
  std::size_t running_ = 0;
  bool ending_ = false;
  std::exception_ptr first_failure_;
  std::vector<std::thread> threads_;
};

}  // namespace updater
