/*
 * Checks delta_address against a table of URLs. Each row gives the offered version and either the
 * expected full archive URL and from-version, or nothing when the URL is not a delta's address.
 */
#include "common/install/release_names.h"

#include <gtest/gtest.h>

namespace damsul::install {
namespace {

TEST(ReleaseNamesTest, ADeltaAddressLeadsToTheFullArchiveBesideIt) {
  const struct {
    const char* url;
    const char* offered;
    std::optional<std::string> full;  // nothing: no delta's address
    const char* from;
  } cases[] = {
      {"https://u.example.com/app-1.0.0-to-2.0.0.delta.zip", "",
       "https://u.example.com/app-2.0.0.zip", "1.0.0"},
      {"http://127.0.0.1:9/r/app-1.9-to-2.0.0-rc.1.delta.zip?x=1#y", "2.0.0-rc.1",
       "http://127.0.0.1:9/r/app-2.0.0-rc.1.zip", "1.9"},
      // A pre-release that holds "-to-": the offered version decides.
      {"https://u.example.com/app-1.0-to-2.0-to-3.0.delta.zip", "3.0",
       "https://u.example.com/app-3.0.zip", "1.0-to-2.0"},
      {"https://u.example.com/app-1.0-to-2.0-to-3.0.delta.zip", "",
       "https://u.example.com/app-2.0-to-3.0.zip", "1.0"},
      {"https://u.example.com/app-2.0.0.zip", "", std::nullopt, ""},
      {"https://u.example.com/app-x-to-2.0.0.delta.zip", "", std::nullopt, ""},
      {"https://u.example.com/app-1.0-to-.delta.zip", "", std::nullopt, ""},
      {"https://u.example.com/app-1.0-to-2.0.delta.zip/evil.zip", "", std::nullopt, ""},
      {"https://u.example.com/x?name=app-1.0-to-2.0.delta.zip", "", std::nullopt, ""},
  };
  // Among the refused rows are a delta name followed by another segment and one inside the query.
  // Only the last segment before '?' or '#' is read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::optional<DeltaAddress> address = delta_address(c.url, c.offered);
    // ASSERT ends this row when only one side holds a value, so *c.full below is only read when
    // both do.
    ASSERT_EQ(address.has_value(), c.full.has_value());
    if (!address) continue;
    EXPECT_EQ(address->full_archive_url, *c.full);
    EXPECT_EQ(address->from_version, c.from);
  }
  EXPECT_EQ(release_archive_name("2.0.0"), "app-2.0.0.zip");
}

}  // namespace
}  // namespace damsul::install
