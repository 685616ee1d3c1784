// UTF-8 inside, UTF-16 only at Windows calls.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace damsul {

/// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view text);

/// `text` with every control character written as "\xNN" (U+0000 to U+001F,
/// U+007F and the C1 controls U+0080 to U+009F) and every bidirectional control
/// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) as "\uNNNN", so
/// that text from outside can never start a line of its own, move the cursor,
/// set a window title or reorder what a log or a console shows.
std::string escape_control_characters(std::string_view text);

/// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
/// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

/// A path's text in UTF-8, whatever the platform's native encoding.
std::string path_to_utf8(const std::filesystem::path& path);
/// A path from UTF-8 text (never through the Windows ANSI code page).
std::filesystem::path utf8_to_path(std::string_view text);

#ifdef _WIN32
std::wstring utf8_to_wide(std::string_view text);
std::string wide_to_utf8(std::wstring_view text);
#endif

}  // namespace damsul
