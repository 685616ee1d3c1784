// The ZIP reader's own error, beside DamagedArchiveError (common/base/error.h).
#pragma once

#include <string>

#include "common/base/error.h"

namespace damsul {

/// A sound archive that uses what the reader does not implement: an encrypted
/// member, a compression method other than stored (0) and deflate (8), or an
/// archive split over several files. Fetching the archive again does not help,
/// so this is not a DamagedArchiveError.
class UnsupportedArchiveError : public Error {
 public:
  explicit UnsupportedArchiveError(std::string message)
      : Error("UnsupportedArchiveError", std::move(message)) {}
};

}  // namespace damsul
