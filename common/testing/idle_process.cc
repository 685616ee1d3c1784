// A process that only waits, for tests that need another program holding
// something, such as its working folder:
//
//   idle_process [SECONDS [READY_FILE]]
//
// waits SECONDS (default 60); creates READY_FILE first, once it runs, so that a
// test knows when the process has taken what it holds.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  if (argc > 2) std::ofstream(argv[2]) << "ready\n";
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return 0;
}
