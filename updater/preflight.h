// Checks that run before a patch touches anything: can the install be written,
// and does its volume have room for the extracted patch.
#pragma once

#include <cstdint>
#include <filesystem>

namespace updater {

/// Throws a general error naming `root` when `root`/_internal is neither a folder
/// nor a link to something: then `root` is no install, and nothing of it or of
/// its app may be touched.
void check_install_root(const std::filesystem::path& root);

/// Proves that `root`/_internal is a folder in which a folder and a file can be
/// created: makes the probe folder _upd_probe_{pid} (which must not exist yet)
/// holding the file `t` with "x", then removes it with _rmtree. Throws a general
/// error when there is no runtime folder, and the file system's OsError otherwise.
void check_writable(const std::filesystem::path& root);

/// Throws an OsError with POSIX number 28 when the volume of `root`/_internal has
/// less than `need` bytes free. A free-space query that fails skips the test.
void check_space(const std::filesystem::path& root, std::uint64_t need);

}  // namespace updater
