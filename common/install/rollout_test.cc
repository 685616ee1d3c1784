#include "common/install/rollout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/install/install_identity.h"

namespace damsul::install {
namespace {

constexpr int kInstalls = 10000;

// Ids as install_id() makes them, from a fixed seed: the figures below are the
// same on every run.
std::vector<std::string> generated_ids() {
  std::mt19937_64 generator(20261216);
  std::vector<std::string> ids;
  char text[33];
  for (int i = 0; i < kInstalls; ++i) {
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(generator()),
                  static_cast<unsigned long long>(generator()));
    ids.emplace_back(text);
    EXPECT_TRUE(is_install_id(ids.back()));
  }
  return ids;
}

std::vector<bool> taken(const std::vector<std::string>& ids, const std::string& version,
                        double percent) {
  std::vector<bool> in;
  for (const std::string& id : ids) in.push_back(in_rollout(id, version, percent));
  return in;
}

double percent_of(const std::vector<bool>& in) {
  int count = 0;
  for (const bool b : in) count += b;
  return 100.0 * count / static_cast<double>(in.size());
}

TEST(RolloutTest, ASharePicksThatShareOfInstallsAndRaisingItDropsNone) {
  const std::vector<std::string> ids = generated_ids();
  std::vector<bool> before(ids.size(), false);
  for (const double share : {0.0, 1.0, 5.0, 25.0, 50.0, 100.0}) {
    SCOPED_TRACE(share);
    const std::vector<bool> in = taken(ids, "2.0.0", share);
    const double measured = percent_of(in);
    std::printf("share %5.1f %%: %6.2f %% of %d installs\n", share, measured, kInstalls);
    EXPECT_NEAR(measured, share, 1.0);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      EXPECT_TRUE(!before[i] || in[i]) << ids[i] << " dropped out at " << share << " %";
    }
    before = in;
  }
  EXPECT_EQ(percent_of(taken(ids, "2.0.0", 0)), 0);
  EXPECT_EQ(percent_of(taken(ids, "2.0.0", 100)), 100);
}

TEST(RolloutTest, EachReleaseDrawsASampleOfItsOwn) {
  const std::vector<std::string> ids = generated_ids();
  const std::vector<bool> first = taken(ids, "2.0.0", 25), second = taken(ids, "2.1.0", 25);
  std::vector<bool> both;
  for (std::size_t i = 0; i < ids.size(); ++i) both.push_back(first[i] && second[i]);
  // Independent samples of a quarter each share about a sixteenth.
  const double overlap = percent_of(both);
  std::printf("25 %% of 2.0.0 and 25 %% of 2.1.0: %.2f %% of the installs in both\n", overlap);
  EXPECT_NEAR(overlap, 6.25, 1.0);
}

TEST(RolloutTest, TheBucketIsFixedByTheIdAndTheVersionAlone) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  // Pinned: a change of the rule would move every install to another place in
  // every rollout under way.
  const struct {
    std::string id, version;
    std::uint32_t bucket;
  } cases[] = {
      {id, "2.0.0", 9620},
      {id + "2", ".0.0", 732},  // the same characters, split elsewhere
      {std::string(32, 'f'), "3.0.0-beta.1", 1260},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.version);
    EXPECT_EQ(rollout_bucket(c.id, c.version), c.bucket);
  }
  // The edges: a bucket is taken under a share just above it and not at it.
  const std::uint32_t bucket = rollout_bucket(id, "2.0.0");
  EXPECT_FALSE(in_rollout(id, "2.0.0", bucket / 100.0));
  EXPECT_TRUE(in_rollout(id, "2.0.0", (bucket + 1) / 100.0));
  EXPECT_FALSE(in_rollout(id, "2.0.0", -5));
  EXPECT_TRUE(in_rollout(id, "2.0.0", 250));
}

}  // namespace
}  // namespace damsul::install
