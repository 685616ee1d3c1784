// Where the running program is.
#pragma once

#include <filesystem>

namespace damsul {

/// The full path of the running executable, as the system reports it.
std::filesystem::path executable_path();

}  // namespace damsul
