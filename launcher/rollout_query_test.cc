/*
 * Runs the query against a real install tree with a fixed id. It checks exit statuses on both
 * sides of the install's bucket, at the limits 0 and 100, and for malformed arguments.
 */
#include "launcher/rollout_query.h"

#include <gtest/gtest.h>

#include "launcher/test_fixture.h"

namespace launcher {
namespace {

class RolloutQueryTest : public testing::LauncherTest {};

// The payload's answer is the check's: the same id, the same rule (this id's
// bucket for 2.0 lies at 27.59).
TEST_F(RolloutQueryTest, TheExitStatusSaysWhetherTheInstallTakesTheRelease) {
  tree.file("install/_internal/app/main.py");
  // A fixed id makes the bucket, and so every status below, repeatable.
  tree.file("install/_internal/install_id", std::string(32, 'b') + "\n");
  const fs::path app = tree / "install/_internal/app";
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"--in-rollout", "2.0", "50"}, IN_ROLLOUT},
      {{"--in-rollout", "2.0", "27.6"}, IN_ROLLOUT},
      {{"--in-rollout", "2.0", "27.5"}, OUT_OF_ROLLOUT},
      {{"--in-rollout", "2.0", "0"}, OUT_OF_ROLLOUT},
      {{"--in-rollout", "2.0", "100"}, IN_ROLLOUT},
      {{"--in-rollout", "2.0"}, ROLLOUT_USAGE_ERROR},
      {{"--in-rollout"}, ROLLOUT_USAGE_ERROR},
      {{"--in-rollout", "", "50"}, ROLLOUT_USAGE_ERROR},
      {{"--in-rollout", "2.0", "100.5"}, ROLLOUT_USAGE_ERROR},
      {{"--in-rollout", "2.0", "-5"}, ROLLOUT_USAGE_ERROR},
      {{"--in-rollout", "2.0", "1e2"}, ROLLOUT_USAGE_ERROR},
      {{"--in-rollout", "2.0", "half"}, ROLLOUT_USAGE_ERROR},
      {{"--in-rollout", "2.0", "."}, ROLLOUT_USAGE_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Cleared for each case, so the emptiness check covers only this call.
    err.text.clear();
    EXPECT_EQ(run_rollout_query(c.args, app), c.status);
    // Only a usage error writes to standard error; an answered query is silent.
    EXPECT_EQ(err.text.empty(), c.status != ROLLOUT_USAGE_ERROR) << err.text;
  }
  // The query reads the id file but leaves its content as it was.
  EXPECT_EQ(read_file(tree / "install/_internal/install_id"), std::string(32, 'b') + "\n");
  EXPECT_EQ(out.text, "");
}

}  // namespace
}  // namespace launcher
