// The process seam: the operations of process_snapshot.h and process_spawn.h
// behind one interface, so that a program's logic can be tested against a fake
// process table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/process/process_snapshot.h"
#include "common/process/process_spawn.h"

namespace damsul {

class Processes {
 public:
  using path = std::filesystem::path;
  virtual ~Processes() = default;

  virtual std::vector<ProcessRecord> snapshot() = 0;
  virtual std::uint64_t start_time(std::uint32_t pid) = 0;
  virtual std::uint32_t own_pid() = 0;
  virtual bool terminate(std::uint32_t pid) = 0;
  virtual ToolRun run_tool(const std::vector<std::string>& command) = 0;
  virtual void spawn_detached(const path& program, const path& working_folder) = 0;
  virtual void shell_open(const path& file) = 0;
};

/// The system's processes.
Processes& real_processes();

}  // namespace damsul
