/*
 * Computes an install's bucket for a release and decides rollout membership by comparing that
 * bucket with the share in hundredths of a percent.
 */
#include "common/install/rollout.h"

#include <string>

#include "common/crypto/sha256.h"

namespace damsul::install {

std::uint32_t rollout_bucket(std::string_view install_id, std::string_view version) {
  std::string input(install_id);
  input += '\n';  // no id and version can run into one another
  input += version;
  const Sha256Digest digest = sha256(input);
  std::uint64_t leading = 0;
  for (int i = 0; i < 8; ++i) leading = leading << 8 | digest[i];
  return static_cast<std::uint32_t>(leading % ROLLOUT_BUCKETS);
}

bool in_rollout(std::string_view install_id, std::string_view version, double percent) {
  if (!(percent > 0)) return false;  // NaN included
  if (percent >= 100) return true;
  // At 25 % the limit is 2500, so buckets 0 to 2499 are in; bucket 9620 is in only above 96.20 %.
  return rollout_bucket(install_id, version) < percent * ROLLOUT_BUCKETS_PER_PERCENT;
}

}  // namespace damsul::install
