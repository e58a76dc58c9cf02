/*
 * Checks the form of the build identity rather than its exact values, and how String joins the
 * parts.
 */
#include "internal/version/version.hpp"

#include <regex>

#include <gtest/gtest.h>

namespace kavenor::version {
namespace {

TEST(VersionTest, IdentityHasTheDocumentedShapes) {
  // regex_match has to cover the whole string, so "1.2.3-rc1" would fail here.
  EXPECT_TRUE(std::regex_match(std::string(Version), std::regex(R"(\d+\.\d+\.\d+)"))) << Version;
  EXPECT_TRUE(std::regex_match(std::string(GitCommit), std::regex("[0-9a-f]{12}|unknown"))) << GitCommit;
  EXPECT_TRUE(std::regex_match(std::string(BuildDate), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << BuildDate;
  EXPECT_EQ(String(), std::string(Version) + "+" + std::string(GitCommit) + " (" + std::string(BuildDate) + ")");
}

}  // namespace
}  // namespace kavenor::version
