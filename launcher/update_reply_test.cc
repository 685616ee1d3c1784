#include "launcher/update_reply.h"

#include <gtest/gtest.h>

#include "common/error.h"

namespace launcher {
namespace {

TEST(UpdateReplyTest, VersionIsTheFirstEntryOfTheSettings) {
  const struct {
    const char* text;
    const char* version;
  } cases[] = {
      {"CONFIG = {\n    'version': '1.2.3',\n}\n", "1.2.3"},
      {"'version' :\t'2.0'", "2.0"},
      {"'version':'a'\n'version':'b'", "a"},
      {"\"version\": \"1.0\"", "0.0.0"},  // double quotes are no match
      {"'version': ''", "0.0.0"},
      {"", "0.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(version_in_config(c.text), c.version);
  }
}

TEST(UpdateReplyTest, RepliesAsJsonWouldTakeThem) {
  const struct {
    const char* body;
    bool available;
    const char* version;
    const char* url;
    const char* notes;
  } cases[] = {
      {R"({"update_available": true})", true, "?", "", ""},
      {R"({})", false, "?", "", ""},
      {R"({"update_available": false})", false, "?", "", ""},
      {R"({"update_available": null})", false, "?", "", ""},
      {R"({"update_available": 0})", false, "?", "", ""},
      {R"({"update_available": 0.0})", false, "?", "", ""},
      {R"({"update_available": ""})", false, "?", "", ""},
      {R"({"update_available": []})", false, "?", "", ""},
      {R"({"update_available": {}})", false, "?", "", ""},
      {R"({"update_available": "no"})", true, "?", "", ""},
      {R"({"update_available": [0]})", true, "?", "", ""},
      {R"({"update_available": 2, "version": "2.0", "download_url": "https://x/p.zip",
           "release_notes": "a\nb"})",
       true, "2.0", "https://x/p.zip", "a\nb"},
      {R"({"update_available": 1, "version": null, "download_url": 5})", true, "null", "", ""},
      {R"({"update_available": 1, "version": 3})", true, "3", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const UpdateReply reply = parse_update_reply(c.body);
    EXPECT_EQ(reply.update_available, c.available);
    EXPECT_EQ(reply.version, c.version);
    EXPECT_EQ(reply.download_url, c.url);
    EXPECT_EQ(reply.release_notes, c.notes);
  }
}

TEST(UpdateReplyTest, DigestAndSizeAreKeptAsTextWhenGiven) {
  using Text = std::optional<std::string>;
  const struct {
    const char* body;
    Text sha256, size;
  } cases[] = {
      {R"({})", std::nullopt, std::nullopt},
      {R"({"sha256": null, "size": null})", std::nullopt, std::nullopt},
      {R"({"sha256": "AB12", "size": 1234})", "AB12", "1234"},
      {R"({"sha256": 5, "size": "1234"})", "5", "1234"},
      {R"({"size": 12.5})", std::nullopt, "12.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const UpdateReply reply = parse_update_reply(c.body);
    EXPECT_EQ(reply.sha256, c.sha256);
    EXPECT_EQ(reply.size, c.size);
  }
}
TEST(UpdateReplyTest, WhatIsNoJsonObjectIsAFailure) {
  for (const char* body : {"", "<html>", "[1, 2]", "\"text\"", "{\"version\": \"\xff\"}", "{"}) {
    SCOPED_TRACE(body);
    EXPECT_THROW(parse_update_reply(body), damsul::GeneralError);
  }
}

TEST(UpdateReplyTest, ReleaseNoteLines) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(release_note_lines("a\nb\n"), (Lines{"a", "b"}));
  EXPECT_EQ(release_note_lines("  a\n\n\nb  \n\n"), (Lines{"a", "", "", "b"}));
  EXPECT_EQ(release_note_lines(" \n\t "), Lines{});
  EXPECT_EQ(release_note_lines(""), Lines{});
}

TEST(UpdateReplyTest, KilobytesRoundHalvesToEven) {
  const struct {
    std::uint64_t bytes, kb;
  } cases[] = {{0, 0}, {511, 0}, {512, 0}, {513, 1}, {1536, 2}, {2560, 2}, {3584, 4}, {2048, 2}};
  for (const auto& c : cases) EXPECT_EQ(kilobytes_rounded(c.bytes), c.kb) << c.bytes;
}

TEST(UpdateReplyTest, ArchiveNameNeverLeavesItsFolder) {
  const struct {
    const char* version;
    const char* name;
  } cases[] = {
      {"2.0.1", "damsul_patch_2.0.1.zip"},
      {"../../x", "damsul_patch_.._.._x.zip"},
      {"a\\b/c:d", "damsul_patch_a_b_c_d.zip"},
      {"..", "damsul_patch__.zip"},
      {"", "damsul_patch__.zip"},
      {"버전", "damsul_patch_______.zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(patch_archive_name(c.version), c.name) << c.version;
}

}  // namespace
}  // namespace launcher
