// What the user sees in the console window and what the install log keeps.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace updater {

/// The fallback log's path once a line could not be appended to the install log;
/// empty until then, never reset. The failure report names it as the record.
extern std::filesystem::path _fallback_log;

/// Writes `msg` and a line feed to standard output and flushes. Never fails.
void say(std::string_view msg = "");

/// `root`/_internal/_updater.log.
std::filesystem::path _log_path(const std::filesystem::path& root);

/// "%H:%M:%S", two spaces and `msg` with its control characters escaped: to the
/// console and appended (UTF-8, CR LF) to the install log, else to this user's
/// fallback log in the temporary folder (_fallback_log_name), unless a file of
/// another account is there, else to the console only. Never fails because of a
/// file.
void log(const std::filesystem::path& root, std::string_view msg);

/// The fallback log's file name for `user` as damsul::current_user() gives it:
/// "DamsulUpdater-{uid}.log", on Windows "DamsulUpdater-{name}.log" (the domain
/// left out).
std::string _fallback_log_name(std::string_view user);

/// Shows the closing notice and waits `seconds`; nothing when the process was
/// asked to end.
void _hold(int seconds);

}  // namespace updater
