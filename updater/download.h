// Fetching the patch archive and proving it whole before anything is replaced.
#pragma once

#include <filesystem>
#include <string>

namespace updater {

/// Fetches `url` into `dst` (created or emptied) and verifies it: the body is not
/// empty and matches a declared numeric Content-Length; it opens as a ZIP archive;
/// every member passes its CRC-32 test; the entry script stands at the top level.
/// Up to `tries` attempts, each from scratch; after a failed one it logs the retry
/// line under `root` and waits 2 s × the attempt's number (also after the last).
/// Logs "다운로드 완료 ({kib} KB)" on success. Throws the last attempt's failure
/// unchanged, or the general error "다운로드 실패" when `tries` is below 1. An
/// interruption ends it at once.
void download(const std::string& url, const std::filesystem::path& dst,
              const std::filesystem::path& root, int tries = 3);

}  // namespace updater
