/*
 * Feeds YAML text through ParseYAML and Pruned into validateRawSettings and compares the complete
 * error message. Pruning comes first and matters to the expectations, since empty and null entries
 * are gone before the check sees the tree. The table follows the order of the checks, from an
 * empty tree to profiles.
 */
#include <string>

#include <gtest/gtest.h>

#include "internal/config/internal.hpp"
#include "pkg/runtime/appconfig/yaml_tree.hpp"

namespace kavenor::config {
namespace {

// Holds the four required sections, so text appended to it is judged by the later checks on
// platforms and profiles.
constexpr const char* kRequired =
    "defaults: {policy: default}\nproviders: {p: {type: x}}\npolicies: {default: {block_on: high}}\nreview: "
    "{max_files: 1}\n";

TEST(ValidateRawSettingsTest, ChecksInOrder) {
  struct Case {
    std::string yaml;
    std::string want;  // empty: passes
  };
  const std::string base = kRequired;
  // Where an input has two faults, the expected message shows which check runs first: kavenor is
  // named before runtime, and a tree with only review is told about defaults. "providers: {}"
  // counts as missing and "bitbucket: {}" passes, because both are pruned away, while bitbucket
  // with a setting inside is refused. An unknown top-level key such as other is accepted. The
  // token names belong to one platform each, so pat is right for azure and wrong for github.
  const Case cases[] = {
      {"", "config settings are empty"},
      {"providers:\nreview: ~\n", "config settings are empty"},
      {"runtime: {a: 1}\nkavenor: {a: 1}\n",
       "top-level key \"kavenor\" is not supported; use defaults, providers, policies, review, and platforms"},
      {"runtime: {a: 1}\n",
       "top-level key \"runtime\" is not supported; use defaults, providers, policies, review, and platforms"},
      {"review: {max_files: 1}\n", "config key \"defaults\" is required"},
      {"defaults: {policy: x}\nproviders: {}\npolicies: {a: {block_on: high}}\n",
       "config key \"providers\" is required"},
      {"defaults: {policy: x}\nproviders: {p: {type: x}}\n", "config key \"policies\" is required"},
      {"defaults: {policy: x}\nproviders: {p: {type: x}}\npolicies: {a: {block_on: high}}\n",
       "config key \"review\" is required"},
      {base, ""},
      {base + "other: 1\n", ""},
      {base + "platforms: on\n", "platforms must be an object"},
      {base + "platforms: {bitbucket: {}, github: {auth: {token: t}}}\n", ""},
      {base + "platforms: {bitbucket: {a: 1}}\n", "platforms.bitbucket is not supported"},
      {base + "platforms: {github: yes}\n", "platforms.github must be an object"},
      {base + "platforms: {github: {enabled: true}}\n", "platforms.github.enabled is not supported"},
      {base + "platforms: {gitlab: {auth: token}}\n", "platforms.gitlab.auth must be an object"},
      {base + "platforms: {github: {auth: {pat: x}}}\n", "platforms.github.auth.pat is not supported"},
      {base + "platforms: {gitlab: {auth: {token: x}}}\n", "platforms.gitlab.auth.token is not supported"},
      {base + "platforms: {azure: {auth: {token: x}}}\n", "platforms.azure.auth.token is not supported"},
      {base + "platforms: {github: {summary_comment: {enabled: false}}, gitlab: {auth: {api_token: a, job_token: "
              "b}}, azure: {auth: {system_access_token: c, pat: d}}}\n",
       ""},
      {base + "profiles: [ci]\n", "top-level key \"profiles\" must be an object"},
      {base + "profiles: {ci: text}\n", "profiles.ci must be an object"},
      {base + "profiles: {ci: {review: {max_files: 2}}, other: {platforms: {github: {auth: {api_token: x}}}}}\n",
       "profiles.other.platforms.github.auth.api_token is not supported"},
      {base + "profiles: {ci: {platforms: {github: {enabled: false}}}}\n",
       "profiles.ci.platforms.github.enabled is not supported"},
  };
  for (const Case& c : cases) {
    auto tree = appconfig::ParseYAML(c.yaml);
    // A parse error would make the case meaningless, so it ends the test and prints the input.
    ASSERT_TRUE(tree) << c.yaml << tree.error().Text();
    errors::Status status = validateRawSettings(appconfig::Pruned(*tree));
    if (c.want.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a passing status.
      EXPECT_TRUE(status) << c.yaml << ": " << status.error().Text();
    } else {
      ASSERT_FALSE(status) << c.yaml;
      EXPECT_EQ(status.error().Text(), c.want) << c.yaml;
    }
  }
}

}  // namespace
}  // namespace kavenor::config
