/*
 * Checks errno_for_windows_error at single table entries and at both ends of the two ranges mapped
 * as a whole, 19 to 36 to EACCES and 188 to 202 to ENOEXEC. It also checks 203, just past the
 * second range, and codes with no entry, which fall back to EINVAL.
 */
#include "common/windows/windows_errno.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace damsul {
namespace {

TEST(WindowsErrnoTest, StandardMapping) {
  const struct {
    std::uint32_t code;
    int error_number;
  } cases[] = {
      {2, ENOENT},   {3, ENOENT},    {5, EACCES},
      {17, EXDEV},   {19, EACCES},  // write protect
      {32, EACCES},  {33, EACCES},   {36, EACCES},
      {39, EINVAL},  // handle disk full: no entry
      {80, EEXIST},  {112, ENOSPC},  {145, ENOTEMPTY},
      {183, EEXIST}, {188, ENOEXEC}, {202, ENOEXEC},
      {203, EINVAL}, {1816, ENOMEM}, {123456, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(errno_for_windows_error(c.code), c.error_number);
  }
}

}  // namespace
}  // namespace damsul
