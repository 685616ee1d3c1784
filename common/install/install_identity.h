// The install's id: a random value made once per install, kept in
// `_internal/install_id` and never sent anywhere. It places the install in a
// release's staged rollout (rollout.h) and does nothing else.
//
// The file is this account's own: made under a random name (never through a
// link, readable by its owner only on POSIX) and renamed to its place without
// replacing anything, so that two programs making it at once agree on the
// first. What is found there and is not a regular file of this account holding
// an id (a link, another account's file, a damaged id) is not trusted: it is
// removed as an entry, never followed, and a new id made.
#pragma once

#include <string>
#include <string_view>

#include "common/files/file_system.h"
#include "common/install/install_layout.h"

namespace damsul::install {

inline constexpr const char* INSTALL_ID_FILE = "install_id";
/// An id is this many lower-case hexadecimal digits (128 random bits).
inline constexpr std::size_t INSTALL_ID_DIGITS = 32;

/// Whether `text` is an id as install_id() makes them.
bool is_install_id(std::string_view text);

/// The install's id, made on first use. Throws OsError when none can be read or
/// made (a runtime folder this account cannot write).
std::string install_id(FileSystem& fs, const InstallPaths& paths);

}  // namespace damsul::install
