// The release channel an install follows, named in `_internal/update_channel`
// (absent: "stable"). The name becomes part of the check's address, so only
// letters, digits, '-' and '_' are accepted, 1 to MOST_CHANNEL_CHARS of them;
// white space around it (a final line feed) is no part of it.
//
// The check asks `{UPDATE_API}/check` for "stable", so that installs and hosts
// from before channels keep working, and `{UPDATE_API}/{channel}/check` for
// every other channel.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/base/error.h"
#include "common/files/file_system.h"
#include "common/install/install_layout.h"

namespace damsul::install {

inline constexpr const char* CHANNEL_FILE = "update_channel";
inline constexpr const char* STABLE_CHANNEL = "stable";
inline constexpr std::size_t MOST_CHANNEL_CHARS = 32;

/// A channel file that names no channel the check may ask for.
class ChannelError : public Error {
 public:
  explicit ChannelError(const std::string& cause)
      : Error("ChannelError", "업데이트 채널 확인 실패: " + cause) {}
};

/// Whether `name` may name a channel.
bool is_channel_name(std::string_view name);

/// The channel the install follows: STABLE_CHANNEL when the file is absent.
/// Throws ChannelError when the file is a link or anything but a regular file,
/// cannot be read, or names no channel (its text, escaped, in the message).
std::string update_channel(FileSystem& fs, const InstallPaths& paths);

/// The check's path below the service's base address: "/check" for
/// STABLE_CHANNEL, "/{channel}/check" for any other.
std::string channel_check_path(std::string_view channel);

}  // namespace damsul::install
