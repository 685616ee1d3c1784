// Member names of ZIP archives: their text, and the paths they may be extracted to.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace damsul {

/// A member name as stored, as UTF-8 text. A name that is valid UTF-8 is taken as
/// it is, whether or not the archive marks it as UTF-8 (flag bit 11): many writers
/// store UTF-8 without the mark. Any other name is read as code page 437, the
/// format's original encoding, and converted.
std::string decode_member_name(std::string_view stored);

/// The folder names and file name, in order, under which a member is extracted
/// below the target folder; empty when nothing of the name is left. Both '/' and
/// '\' separate components. A leading drive letter ("C:"), empty components (a
/// leading separator, doubled separators) and "." and ".." components are dropped,
/// never resolved; every other component goes through windows_safe_name. So no
/// result can reach outside the target folder, on either platform.
std::vector<std::string> extraction_components(std::string_view name);

/// One path component that Windows can hold, applied on every platform so that
/// both builds extract the same tree:
/// - the characters < > : " | ? * and the control characters U+0000 to U+001F
///   become '_';
/// - dots and spaces at the end become '_' (Windows would silently drop them);
/// - a reserved device name (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, also
///   with a superscript 1, 2 or 3, and CONIN$, CONOUT$), in any letter case and
///   whatever extension follows, gets a leading '_': "nul.txt" becomes "_nul.txt".
/// Other names are returned unchanged. `component` is UTF-8 without separators.
std::string windows_safe_name(std::string_view component);

}  // namespace damsul
