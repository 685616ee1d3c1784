// Choosing the local port of the web UI.
#pragma once

namespace launcher {

/// Whether 127.0.0.1:`port` can be bound right now; nothing holds it afterwards.
bool is_free(int port);

/// `preferred` when free, else the first free port of `fallback_count` ports from
/// `fallback_start`, in ascending order. Throws GeneralError when none is free.
int find_free_port(int preferred = 8502, int fallback_start = 8510, int fallback_count = 20);

}  // namespace launcher
