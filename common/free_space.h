// How much a volume can still take.
#pragma once

#include <cstdint>
#include <filesystem>

namespace damsul {

/// The bytes that this user may still write on the volume that holds `folder`
/// (within a disk quota, where one applies). Throws OsError when the system cannot
/// tell, for instance for a folder that does not exist.
std::uint64_t free_space(const std::filesystem::path& folder);

}  // namespace damsul
