// Creating folders and files whose names come from outside (an archive's members,
// a download's target): nothing is ever created or written through a link. The
// platform's primitives behind FileSystem::create_output_folder and
// create_output_file; the programs' logic reaches them through that seam.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace damsul {

class OutputFile {
 public:
  virtual ~OutputFile() = default;

  /// Appends bytes. Throws OsError.
  virtual void write(std::string_view bytes) = 0;
  /// Flushes and closes; reports what closing reports. Throws OsError.
  virtual void close() = 0;
};

/// Creates the folder `p` in its existing parent; an existing folder is no error.
/// A link there (symbolic link, or on Windows any reparse point such as a
/// junction) or anything else that is not a folder is refused with EEXIST
/// (Windows: 183). Throws OsError.
void create_output_folder(const std::filesystem::path& p);

/// Creates the regular file `p`, or empties one that exists there. Never writes
/// through a link: a symbolic link (or, on Windows, any reparse point) at `p` is
/// refused, and so is anything else that is not a regular file. The folder must
/// exist. Throws OsError.
std::unique_ptr<OutputFile> create_output_file(const std::filesystem::path& p);

/// Opens the existing regular file `p` for writing after its last byte, as it is,
/// and sets `*size` to its length then: a piece that an earlier run left goes on
/// where it stopped. Only a regular file of this account (POSIX: owned by the
/// effective user id, with no second name; Windows: its owner is the token's user
/// or default owner) is opened; a link at `p` (never followed) or anything else
/// is refused with EEXIST (Windows: 183), another account's file with EACCES
/// (Windows: 5), nothing there with ENOENT (Windows: 2). Throws OsError.
std::unique_ptr<OutputFile> open_output_file_at_end(const std::filesystem::path& p,
                                                    std::uint64_t* size);

}  // namespace damsul
