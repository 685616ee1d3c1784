// Output of the system tools as recorded on real machines (Windows 10 tasklist in
// English, Debian's procps), for tests that read it. A user filter (tasklist's
// USERNAME, pgrep's -U) leaves rows out and the form as it is.
#pragma once

namespace updater::testing {

/// tasklist /FI "IMAGENAME eq DamsulStudio.exe" with two app processes.
inline constexpr const char* kTasklistTwoApps =
    "\r\n"
    "Image Name                     PID Session Name        Session#    Mem Usage\r\n"
    "========================= ======== ================ =========== ============\r\n"
    "DamsulStudio.exe              4312 Console                    1     48,232 K\r\n"
    "DamsulStudio.exe              5120 Console                    1     96,420 K\r\n";

/// The same, with the image name as an upper-case launch left it.
inline constexpr const char* kTasklistUpperCaseApp =
    "\r\n"
    "Image Name                     PID Session Name        Session#    Mem Usage\r\n"
    "========================= ======== ================ =========== ============\r\n"
    "DAMSULSTUDIO.EXE              4312 Console                    1     48,232 K\r\n";

/// Any tasklist filter that matches nothing.
inline constexpr const char* kTasklistNoMatch =
    "INFO: No tasks are running which match the specified criteria.\r\n";

/// tasklist /FI "PID eq 123" /FO CSV /NH.
inline constexpr const char* kTasklistCsvPid123 =
    "\"DamsulStudio.exe\",\"123\",\"Console\",\"1\",\"45,120 K\"\r\n";

/// ps -p 123 -o pid=,ruid= for a process of user 1000.
inline constexpr const char* kPsPid123 = "    123   1000\n";

/// The same for a process of another user (root).
inline constexpr const char* kPsPid123OfRoot = "    123      0\n";

/// pgrep -a -x -f '(.*/)?DamsulStudio\.exe( .*)?'
inline constexpr const char* kPgrepTwoApps =
    "4312 /opt/Damsul Studio/DamsulStudio.exe\n"
    "5120 /opt/Damsul Studio/DamsulStudio.exe --whisper-worker\n";

}  // namespace updater::testing
