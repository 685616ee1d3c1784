// The user's next step for a failure, in Korean.
#pragma once

#include <string>

#include "common/base/error.h"
#include "common/base/interrupt.h"

namespace updater {

/// The advice for an error: the first of six rows that recognises its cause,
/// else the general advice to reinstall. Never fails.
std::string advice(const damsul::Error& e);
/// An interruption names no cause: the general advice.
std::string advice(const damsul::Interrupted& e);

}  // namespace updater
