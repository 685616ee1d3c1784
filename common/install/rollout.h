// Staged rollout: a release offered to a share of the installs reaches only
// the installs whose bucket for that release lies under the share.
//
// An install's bucket for a release is a number from 0 to 99.99 in steps of
// 0.01, drawn from the SHA-256 of the install's id and the release's version.
// So the same installs stay in as a release's share grows (a bucket under 5 is
// under 25 as well), each release draws a sample of its own, and nothing but
// the install itself knows where it stands: the id never leaves it.
//
// The launcher's check applies this rule; the payload asks the launcher
// (`DamsulStudio.exe --in-rollout VERSION PERCENT`), so that there is one rule.
#pragma once

#include <cstdint>
#include <string_view>

namespace damsul::install {

/// Buckets per percent: a bucket is a whole number of hundredths of a percent.
inline constexpr std::uint32_t ROLLOUT_BUCKETS_PER_PERCENT = 100;
inline constexpr std::uint32_t ROLLOUT_BUCKETS = 100 * ROLLOUT_BUCKETS_PER_PERCENT;

/// The install's bucket for `version`, 0 to ROLLOUT_BUCKETS - 1: the first eight
/// bytes of SHA-256("{install_id}\n{version}"), big-endian, modulo ROLLOUT_BUCKETS.
std::uint32_t rollout_bucket(std::string_view install_id, std::string_view version);

/// Whether an install takes `version` while it is offered to `percent` % of the
/// installs: its bucket lies under the share. Nobody at 0 (or less), everyone at
/// 100 (or more).
bool in_rollout(std::string_view install_id, std::string_view version, double percent);

}  // namespace damsul::install
