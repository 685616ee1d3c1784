// Where the running program and the system's temporary folder are.
#pragma once

#include <filesystem>

namespace damsul {

/// The full path of the running executable, as the system reports it.
std::filesystem::path executable_path();

/// The system's temporary folder. Throws OsError when there is none to be had.
std::filesystem::path temp_folder();

}  // namespace damsul
