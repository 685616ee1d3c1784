/*
 * Drives update_channel through a temporary install tree on the real file system. For each case it
 * compares either the returned channel or the error's kind and message. It then checks
 * channel_check_path for stable and other names.
 */
#include "common/install/update_channel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/testing/temp_tree.h"

namespace damsul::install {
namespace {

namespace fs = std::filesystem;

// The huge-file case expects only 64 characters in the message because update_channel reads 257
// bytes and quotes the first 64 of the trimmed name. "two names" keeps its inner line feed because
// only the ends are trimmed.
TEST(UpdateChannelTest, TheFileNamesTheChannelOrTheCheckIsRefused) {
  testing::TempTree tree;
  const InstallPaths paths = InstallPaths::of_root(tree.root());
  const fs::path file = tree / "_internal/update_channel";
  // The expected refusals rebuild the prefix and rule text that update_channel writes, with 32
  // from MOST_CHANNEL_CHARS.
  const std::string refused = "ChannelError: 업데이트 채널 확인 실패: ";
  const std::string bad_name = refused + "채널 이름이 잘못됨(";
  const std::string rule = ") — 영문자, 숫자, -, _ 로 된 32자 이하여야 함";
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string outcome;  // the channel, or the refusal
  } cases[] = {
      {"no file", [] {}, "stable"},
      {"a name", [&] { tree.file("_internal/update_channel", "beta"); }, "beta"},
      {"a name on a line", [&] { tree.file("_internal/update_channel", " beta_2-x\r\n"); },
       "beta_2-x"},
      {"stable by name", [&] { tree.file("_internal/update_channel", "stable\n"); }, "stable"},
      {"32 characters", [&] { tree.file("_internal/update_channel", std::string(32, 'a')); },
       std::string(32, 'a')},
      {"33 characters", [&] { tree.file("_internal/update_channel", std::string(33, 'a')); },
       bad_name + std::string(33, 'a') + rule},
      {"empty", [&] { tree.file("_internal/update_channel", "\n"); }, bad_name + rule},
      {"a path", [&] { tree.file("_internal/update_channel", "../../evil"); },
       bad_name + "../../evil" + rule},
      {"a query", [&] { tree.file("_internal/update_channel", "beta?x=1"); },
       bad_name + "beta?x=1" + rule},
      {"two names", [&] { tree.file("_internal/update_channel", "beta\nstable\n"); },
       bad_name + "beta\nstable" + rule},
      {"a letter outside ASCII", [&] { tree.file("_internal/update_channel", "베타"); },
       bad_name + "베타" + rule},
      {"a huge file", [&] { tree.file("_internal/update_channel", std::string(1 << 20, 'a')); },
       bad_name + std::string(64, 'a') + rule},
      {"a folder", [&] { tree.folder("_internal/update_channel"); },
       refused + "update_channel이(가) 일반 파일이 아님"},
#ifndef _WIN32
      {"a link to a name", [&] { fs::create_symlink(tree.file("elsewhere", "beta"), file); },
       refused + "update_channel이(가) 일반 파일이 아님"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty _internal folder, so a file left by an earlier case never
    // leaks in; the "no file" case depends on this.
    fs::remove_all(tree / "_internal");
    tree.folder("_internal");
    c.arrange();
    std::string outcome;
    try {
      // Errors are caught as Error and flattened to "kind: message" so that one string compares
      // either outcome.
      outcome = update_channel(real_file_system(), paths);
    } catch (const Error& e) {
      outcome = e.kind() + ": " + e.message();
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST(UpdateChannelTest, StableKeepsTheCheckWhereItWasAndOthersGetAFolder) {
  EXPECT_EQ(channel_check_path("stable"), "/check");
  EXPECT_EQ(channel_check_path("beta"), "/beta/check");
  // Case matters: only the exact name "stable" keeps the old path.
  EXPECT_EQ(channel_check_path("Stable"), "/Stable/check");
}

}  // namespace
}  // namespace damsul::install
