// The member paths of an archive that one build could not extract as the other does.
#pragma once

#include <cstddef>
#include <functional>

#include "common/zip/random_access_file.h"
#include "common/zip/zip_directory.h"

namespace damsul {

/// Refuses, with DamagedArchiveError naming a member, an archive where a member's
/// path (as extraction_components gives it) is more than 64 folders deep or 1024
/// bytes long, or where two different members land on one path: their names differ
/// only in letter case (one file on Windows, two elsewhere) or only in what the
/// name mapping replaced. The same member name twice is no collision.
///
/// Memory: an entry per distinct folder and 8 bytes per file member. Files are
/// compared by a hash of their folded path first; only files whose hash meets
/// another path's are then compared by name, in a second walk over the directory.
void check_member_paths(const RandomAccessFile& file, const ZipDirectory& directory);

/// Calls its visitor with every member of a set, in a fixed order, each time it
/// is called (the check walks the set twice).
using MemberWalk = std::function<void(const std::function<void(const ZipMember&)>& visit)>;

/// The same check over members that `walk` gives (about `members` of them), for
/// paths that name archive members without being read from a central directory.
void check_member_paths(const MemberWalk& walk, std::size_t members);

}  // namespace damsul
