#include "common/windows/windows_errno.h"

#include <cerrno>

namespace damsul {
namespace {

struct Mapping {
  std::uint32_t code;
  int error_number;
};

// The C runtime's table, code by code.
constexpr Mapping kTable[] = {
    {1, EINVAL},       // invalid function
    {2, ENOENT},       // file not found
    {3, ENOENT},       // path not found
    {4, EMFILE},       // too many open files
    {5, EACCES},       // access denied
    {6, EBADF},        // invalid handle
    {7, ENOMEM},       // arena trashed
    {8, ENOMEM},       // not enough memory
    {9, ENOMEM},       // invalid block
    {10, E2BIG},       // bad environment
    {11, ENOEXEC},     // bad format
    {12, EINVAL},      // invalid access
    {13, EINVAL},      // invalid data
    {15, ENOENT},      // invalid drive
    {16, EACCES},      // current directory
    {17, EXDEV},       // not same device
    {18, ENOENT},      // no more files
    {33, EACCES},      // lock violation
    {53, ENOENT},      // bad net path
    {65, EACCES},      // network access denied
    {67, ENOENT},      // bad net name
    {80, EEXIST},      // file exists
    {82, EACCES},      // cannot make
    {83, EACCES},      // fail i24
    {87, EINVAL},      // invalid parameter
    {89, EAGAIN},      // no proc slots
    {108, EACCES},     // drive locked
    {109, EPIPE},      // broken pipe
    {112, ENOSPC},     // disk full
    {114, EBADF},      // invalid target handle
    {128, ECHILD},     // wait no children
    {129, ECHILD},     // child not complete
    {130, EBADF},      // direct access handle
    {131, EINVAL},     // negative seek
    {132, EACCES},     // seek on device
    {145, ENOTEMPTY},  // dir not empty
    {158, EACCES},     // not locked
    {161, ENOENT},     // bad pathname
    {164, EAGAIN},     // max threads reached
    {167, EACCES},     // lock failed
    {183, EEXIST},     // already exists
    {206, ENOENT},     // filename exceeds range
    {215, EAGAIN},     // nesting not allowed
    {1816, ENOMEM},    // not enough quota
};

// Ranges that the runtime maps as a whole.
constexpr std::uint32_t kFirstWriteProtect = 19, kLastSharingBufferExceeded = 36;
constexpr std::uint32_t kFirstInvalidStartingCodeseg = 188, kLastInfloopInRelocChain = 202;

}  // namespace

int errno_for_windows_error(std::uint32_t code) {
  for (const Mapping& entry : kTable) {
    if (entry.code == code) return entry.error_number;
  }
  if (code >= kFirstWriteProtect && code <= kLastSharingBufferExceeded) return EACCES;
  if (code >= kFirstInvalidStartingCodeseg && code <= kLastInfloopInRelocChain) return ENOEXEC;
  return EINVAL;
}

}  // namespace damsul
