/*
 * Checks which texts parse_version accepts. It checks through compare_versions that each listed
 * pair orders the same both ways round and that equal pairs give zero. It also checks that
 * higher_version picks the greater side.
 */
#include "common/install/version_order.h"

#include <gtest/gtest.h>

namespace damsul::install {
namespace {

TEST(VersionOrderTest, WhatParses) {
  const struct {
    const char* text;
    bool parses;
  } cases[] = {
      {"2", true},          {"2.0.1", true},      {"1.2.3.4", true},
      {"1.2.3.4.5", false}, {"2.0-rc.1", true},   {"2.0-rc-1.x-y", true},
      {"2.0-", false},      {"2.0-rc..1", false}, {"2.0-rc_1", false},
      {"", false},          {"v2.0", false},      {"2..0", false},
      {"2.0.", false},      {"+2", false},        {"2.0+build", false},
      {"0.0.0", true},      {"007.1", true},      {"?", false},
      {"2.0-베타", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Only whether a value comes back is checked here; the ordering test covers what was parsed.
    EXPECT_EQ(parse_version(c.text).has_value(), c.parses);
  }
}

// Each ascending row is checked in both argument orders, so a comparison that ignored the order
// would fail one of them.
TEST(VersionOrderTest, OrderedAsReleasesArePrecededByTheirPreReleases) {
  const struct {
    const char* lower;
    const char* higher;
  } ascending[] = {
      {"1.9", "1.10"},                                    // numbers, not text
      {"1.0.9", "1.1"},                                   // missing numbers count as 0
      {"2.0-alpha", "2.0-alpha.1"},                       // a shorter list first
      {"2.0-alpha.1", "2.0-alpha.beta"},                  // numeric before alphanumeric
      {"2.0-alpha.beta", "2.0-beta"},                     // ASCII order
      {"2.0-beta.2", "2.0-beta.11"},                      // numeric identifiers numerically
      {"2.0-beta.11", "2.0-rc.1"},                        //
      {"2.0-rc.1", "2.0"},                                // a pre-release before its release
      {"2.0", "2.0.0.1"},                                 //
      {"99999999999999999999", "100000000000000000000"},  // beyond any integer type
      {"not a version", "0"},                             // unparsable below every version
      {"", "0.0.0-a"},
  };
  for (const auto& c : ascending) {
    SCOPED_TRACE(std::string(c.lower) + " < " + c.higher);
    EXPECT_LT(compare_versions(c.lower, c.higher), 0);
    EXPECT_GT(compare_versions(c.higher, c.lower), 0);
  }
  const struct {
    const char* a;
    const char* b;
  } equal[] = {{"2", "2.0.0.0"}, {"01.2", "1.2"}, {"2.0-rc.01", "2.0-rc.1"}, {"x", "?"}};
  // "01.2" and "2.0-rc.01" tie because leading zeros are dropped from numbers and numeric
  // identifiers alike; "x" and "?" tie as two unparsable texts.
  for (const auto& c : equal) {
    SCOPED_TRACE(std::string(c.a) + " = " + c.b);
    EXPECT_EQ(compare_versions(c.a, c.b), 0);
  }
  EXPECT_EQ(higher_version("3.0", "2.9"), "3.0");
  // "?" does not parse, so "1.0" is the higher even as the second argument.
  EXPECT_EQ(higher_version("?", "1.0"), "1.0");
}

}  // namespace
}  // namespace damsul::install
