/*
 * Checks each pure function of update_reply against tables of inputs and expected results, with no
 * network involved. Each table loop calls SCOPED_TRACE with the case's input or name, so a failing
 * expectation points to the row that produced it. The reply cases write their JSON as raw string
 * literals. The delta cases wrap each array in a one-key object before parsing.
 */
#include "launcher/update_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"

namespace launcher {
namespace {

// Covers every JSON type for update_available and the defaults "?" and "" for missing keys. A null
// version shows as "null", and a numeric download_url leaves the URL empty.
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
    // Every body here is a complete JSON object, so no case throws.
    const UpdateReply reply = parse_update_reply(c.body);
    EXPECT_EQ(reply.update_available, c.available);
    EXPECT_EQ(reply.version, c.version);
    EXPECT_EQ(reply.download_url, c.url);
    EXPECT_EQ(reply.release_notes, c.notes);
  }
}

// A number is kept as its digits and null counts as absent. 12.5 shows that a fractional size is
// kept as text, not rejected.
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
// The second case lists the matching delta second, so the search must look past a non-matching
// entry. Each later case breaks one rule of an entry. The last case passes an object instead of an
// array, so it finds nothing.
TEST(UpdateReplyTest, TheDeltaFromTheInstalledVersionIsFoundAndIllFormedEntriesLeftOut) {
  const struct {
    const char* deltas;
    const char* installed;
    std::optional<std::string> url;  // the delta chosen
  } cases[] = {
      {R"([{"from": "1.0", "url": "https://x/a", "sha256": "ab", "size": 9}])", "1.0",
       "https://x/a"},
      {R"([{"from": "1.1", "url": "https://x/b", "sha256": "ab", "size": 9},
           {"from": "1.0", "url": "https://x/a", "sha256": "ab", "size": 9}])",
       "1.0", "https://x/a"},
      {R"([{"from": "1.1", "url": "https://x/b", "sha256": "ab", "size": 9}])", "1.0",
       std::nullopt},
      {R"([{"from": "1.0", "url": 5, "sha256": "ab", "size": 9}])", "1.0", std::nullopt},
      {R"([{"from": "1.0", "url": "https://x/a", "size": 9}])", "1.0", std::nullopt},
      {R"([{"from": "1.0", "url": "https://x/a", "sha256": "ab", "size": null}])", "1.0",
       std::nullopt},
      {R"(["1.0", null, 5])", "1.0", std::nullopt},
      {R"({"from": "1.0"})", "1.0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deltas);
    // The table holds only the deltas value; the body around it is built here.
    const UpdateReply reply = parse_update_reply(std::string(R"({"deltas": )") + c.deltas + "}");
    const std::optional<ReplyDelta> delta = delta_from(reply, c.installed);
    // ASSERT stops the case before any dereference when presence differs. When both are empty,
    // continue skips the field checks.
    ASSERT_EQ(delta.has_value(), c.url.has_value());
    if (!delta) continue;
    // sha256 and size are compared as text, so the size 9 is expected as "9".
    EXPECT_EQ((std::vector<std::string>{delta->url, delta->sha256, delta->size}),
              (std::vector<std::string>{*c.url, "ab", "9"}));
  }
}

// Only an absent or null rollout gives no limit. Every other rollout without a number from 0 to
// 100 gives 0, including the string "50" and a rollout with no percent.
TEST(UpdateReplyTest, ARolloutThatStatesNoShareOffersTheReleaseToNobody) {
  const struct {
    const char* reply;
    std::optional<double> percent;
  } cases[] = {
      {R"({})", std::nullopt},
      {R"({"rollout": null})", std::nullopt},
      {R"({"rollout": {"percent": 5, "since": "2026-12-16T00:00:00Z"}})", 5},
      {R"({"rollout": {"percent": 0.5}})", 0.5},
      {R"({"rollout": {"percent": 100}})", 100},
      {R"({"rollout": {"percent": 0}})", 0},
      {R"({"rollout": {"percent": 101}})", 0},
      {R"({"rollout": {"percent": -1}})", 0},
      {R"({"rollout": {"percent": "50"}})", 0},
      {R"({"rollout": {"since": "2026-12-16T00:00:00Z"}})", 0},
      {R"({"rollout": 50})", 0},
      {R"({"rollout": [50]})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(parse_update_reply(c.reply).rollout_percent, c.percent);
  }
}

TEST(UpdateReplyTest, WhatIsNoJsonObjectIsAFailure) {
  // "" and "{" are not JSON at all, "[1, 2]" and "\"text\"" are JSON but not objects, and the \xff
  // byte is invalid UTF-8 inside a string. All of them must surface as GeneralError.
  for (const char* body : {"", "<html>", "[1, 2]", "\"text\"", "{\"version\": \"\xff\"}", "{"}) {
    SCOPED_TRACE(body);
    EXPECT_THROW(parse_update_reply(body), damsul::GeneralError);
  }
}

// A reply nested without end must not reach the parser, whose depth is its stack's.
TEST(UpdateReplyTest, DeepNestingIsRefusedBeforeParsing) {
  // Builds depth copies of open, then inner, then depth copies of close.
  const auto nested = [](int depth, char open, char close, std::string_view inner) {
    return std::string(depth, open) + std::string(inner) + std::string(depth, close);
  };
  const struct {
    const char* name;
    std::string body;
    // The outer object adds one level, so 63 brackets reach 64 levels and pass, while 64 brackets
    // reach 65 and are refused. The string cases show that brackets inside a string are not
    // counted, even after an escaped quote.
    bool refused;
  } cases[] = {
      {"version nested 100,000 deep",
       R"({"update_available": true, "version": )" + nested(100000, '[', ']', "1") + "}", true},
      {"notes nested 100,000 deep", R"({"release_notes": )" + nested(100000, '[', ']', "") + "}",
       true},
      {"size nested at the limit", R"({"size": )" + nested(63, '[', ']', "1") + "}", false},
      {"size nested one past the limit", R"({"size": )" + nested(64, '[', ']', "1") + "}", true},
      {"brackets inside a string are text",
       R"({"release_notes": ")" + std::string(100000, '[') + R"("})", false},
      {"an escaped quote does not end the string",
       R"({"release_notes": "\")" + std::string(100, '[') + R"("})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool refused = false;
    try {
      parse_update_reply(c.body);
    } catch (const damsul::GeneralError& e) {
      // Only the nesting message counts as a refusal, so a body that fails for another reason
      // still counts as not refused.
      refused = std::string(e.message()).find("nests deeper") != std::string::npos;
    }
    EXPECT_EQ(refused, c.refused);
  }
}

TEST(UpdateReplyTest, LongNotesAreCutWithOneLineSayingHowMany) {
  std::string notes;
  // 200000 lines, each ending in a line feed. The final feed is trimmed, so 100 lines are kept and
  // 199900 are reported as left out.
  for (int i = 1; i <= 200000; ++i) notes += "line " + std::to_string(i) + "\n";
  const std::vector<std::string> lines = release_note_lines(notes);
  ASSERT_EQ(lines.size(), MOST_NOTE_LINES + 1);
  // Index 99 is the hundredth kept line, the last one before the added line.
  EXPECT_EQ(lines[99], "line 100");
  EXPECT_EQ(lines.back(), "(이하 199900줄 생략)");
  std::string hundred;
  for (int i = 1; i <= 100; ++i) hundred += "x\n";
  // Exactly 100 lines get no extra line.
  EXPECT_EQ(release_note_lines(hundred).size(), 100u);
}

TEST(UpdateReplyTest, ReleaseNoteLines) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(release_note_lines("a\nb\n"), (Lines{"a", "b"}));
  // Leading spaces and trailing blank lines are trimmed, but the two empty lines between a and b
  // are kept.
  EXPECT_EQ(release_note_lines("  a\n\n\nb  \n\n"), (Lines{"a", "", "", "b"}));
  EXPECT_EQ(release_note_lines(" \n\t "), Lines{});
  EXPECT_EQ(release_note_lines(""), Lines{});
}

TEST(UpdateReplyTest, KilobytesRoundHalvesToEven) {
  // 512 rounds to 0 and 2560 to 2 because 0 and 2 are even. 1536 and 3584 round up to 2 and 4
  // because 1 and 3 are odd.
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
  // "버전" is six bytes in UTF-8, so six underscores follow the prefix's own. "" and ".." both give
  // the fixed name.
  for (const auto& c : cases) EXPECT_EQ(patch_archive_name(c.version), c.name) << c.version;
}

}  // namespace
}  // namespace launcher
