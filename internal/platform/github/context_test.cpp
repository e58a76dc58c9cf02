/*
 * Checks how the run context is resolved, mostly end to end: each test sets GITHUB_ variables,
 * writes an event file where needed and compares the resolved context and error text. The large
 * table covers precedence, number parsing, fork detection and validation. Separate tests cover
 * repeated resolution from one set of inputs, event files that cannot be read, and the two JSON
 * lookup helpers.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "internal/platform/github/github.hpp"
#include "pkg/testutil/scoped_env.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::github {
namespace {

// Base and head name the same repository, so this is no fork. The revisions differ from those the
// cases pass as arguments, so a result shows which source won.
const char* const kPullRequestEvent = R"({
  "number": 42,
  "pull_request": {
    "number": 42,
    "base": {"sha": "event-base", "repo": {"full_name": "octo/app"}},
    "head": {"sha": "event-head", "repo": {"full_name": "octo/app"}}
  },
  "repository": {"full_name": "octo/app"}
})";

// Has no "repository" object, so the repository must come from the base side of the pull request,
// and the differing head repository makes it a fork.
const char* const kForkEvent = R"({
  "number": 7,
  "pull_request": {
    "base": {"sha": "b", "repo": {"full_name": "octo/app"}},
    "head": {"sha": "h", "repo": {"full_name": "stranger/app"}}
  }
})";

// Each row gives arguments, variables and an optional event, and expects one exact context and
// error text. Rows that fail validation still expect the filled context, whereas the event that is
// a list expects an empty one.
TEST(ResolveContextTest, ArgumentsVariablesAndEventFile) {
  struct Case {
    const char* name;
    std::string base, head;
    std::map<std::string, std::string> env;
    const char* event;  // written to a file named by GITHUB_EVENT_PATH when set
    Context want;
    std::string want_error;
  };
  // The expected context is filled by position: base sha, head sha, number, repository, base
  // repository, head repository, fork flag, event name. A new field in the middle of Context would
  // shift the values in every row.
  const Case cases[] = {
      {"arguments and repository without event", "b1", "h1", {{"GITHUB_REPOSITORY", "octo/app"}}, nullptr,
       {"b1", "h1", 0, "octo/app", "octo/app", "", false, ""}, ""},
      {"variables fill empty arguments", "", "", {{"GITHUB_BASE_SHA", "vb"}, {"GITHUB_HEAD_SHA", "vh"},
       {"GITHUB_REPOSITORY", "octo/app"}, {"GITHUB_EVENT_NAME", "push"}}, nullptr,
       {"vb", "vh", 0, "octo/app", "octo/app", "", false, "push"}, ""},
      {"pull request event", "", "", {{"GITHUB_EVENT_NAME", "pull_request"}}, kPullRequestEvent,
       {"event-base", "event-head", 42, "octo/app", "octo/app", "octo/app", false, "pull_request"}, ""},
      {"one missing revision lets the event replace both", "arg-base", "",
       {{"GITHUB_REPOSITORY", "octo/app"}}, kPullRequestEvent,
       {"event-base", "event-head", 42, "octo/app", "octo/app", "octo/app", false, ""}, ""},
      {"both revisions given keep them", "arg-base", "arg-head", {}, kPullRequestEvent,
       {"arg-base", "arg-head", 42, "octo/app", "octo/app", "octo/app", false, ""}, ""},
      {"fork", "", "", {{"GITHUB_EVENT_NAME", "pull_request_target"}}, kForkEvent,
       {"b", "h", 7, "octo/app", "octo/app", "stranger/app", true, "pull_request_target"}, ""},
      {"number as a string falls back to pull_request.number", "b", "h", {},
       R"({"number":"5","pull_request":{"number":9},"repository":{"full_name":"o/r"}})",
       {"b", "h", 9, "o/r", "o/r", "", true, ""}, ""},
      {"number as a string and nothing else gives 0", "b", "h", {}, R"({"number":"5","repository":{"full_name":"o/r"}})",
       {"b", "h", 0, "o/r", "o/r", "", false, ""}, ""},
      {"fractional number truncated", "b", "h", {{"GITHUB_REPOSITORY", "o/r"}}, R"({"number":3.9})",
       {"b", "h", 3, "o/r", "o/r", "", false, ""}, ""},
      {"negative number is invalid", "b", "h", {{"GITHUB_REPOSITORY", "o/r"}}, R"({"number":-2})",
       {"b", "h", -2, "o/r", "o/r", "", false, ""}, "invalid pull request number"},
      {"missing base", "", "h", {{"GITHUB_REPOSITORY", "o/r"}}, nullptr, {"", "h", 0, "o/r", "o/r", "", false, ""},
       "missing base sha"},
      {"missing head", "b", "", {{"GITHUB_REPOSITORY", "o/r"}}, nullptr, {"b", "", 0, "o/r", "o/r", "", false, ""},
       "missing head sha"},
      {"missing repository", "b", "h", {}, nullptr, {"b", "h", 0, "", "", "", false, ""}, "missing repository"},
      {"deleted fork: head repository null", "", "", {{"GITHUB_EVENT_NAME", "pull_request_target"}},
       R"({"number":7,"pull_request":{"base":{"sha":"b","repo":{"full_name":"octo/app"}},"head":{"sha":"h","repo":null}}})",
       {"b", "h", 7, "octo/app", "octo/app", "", true, "pull_request_target"}, ""},
      {"head without a repository", "b", "h", {},
       R"({"number":7,"pull_request":{"base":{"repo":{"full_name":"octo/app"}},"head":{"sha":"h"}}})",
       {"b", "h", 7, "octo/app", "octo/app", "", true, ""}, ""},
      {"head repository without a name", "b", "h", {},
       R"({"number":7,"pull_request":{"base":{"repo":{"full_name":"octo/app"}},"head":{"repo":{"full_name":""}}}})",
       {"b", "h", 7, "octo/app", "octo/app", "", true, ""}, ""},
      {"same repository on both sides", "b", "h", {},
       R"({"number":7,"pull_request":{"base":{"repo":{"full_name":"octo/app"}},"head":{"repo":{"full_name":"octo/app"}}}})",
       {"b", "h", 7, "octo/app", "octo/app", "octo/app", false, ""}, ""},
      {"no pull request at all", "b", "h", {}, R"({"repository":{"full_name":"octo/app"},"pull_request":null})",
       {"b", "h", 0, "octo/app", "octo/app", "", false, ""}, ""},
      {"event that is a list", "b", "h", {{"GITHUB_REPOSITORY", "o/r"}}, "[1,2]", {},
       "json: cannot decode array into the event object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Tests may themselves run in CI, where variables such as GITHUB_SHA or GITHUB_EVENT_PATH are
    // already set and would leak into the cases. Declared before env, so the case's own variables
    // are undone first.
    testutil::ScopedEnvWithout clean({"GITHUB_", "CI_", "SYSTEM_", "BUILD_"});
    testutil::TempDir dir;
    // Holds the variables until the end of the iteration; each one must outlive the call to
    // ResolveContext.
    std::vector<std::unique_ptr<testutil::ScopedEnv>> env;
    for (const auto& [name, value] : c.env) env.push_back(std::make_unique<testutil::ScopedEnv>(name, value));
    if (c.event != nullptr) {
      // A path that needs cleaning still finds the file.
      dir.Write("event.json", c.event);
      // Nothing here creates "sub", so opening the path as written would fail; it has to be
      // reduced to event.json by its text alone.
      env.push_back(std::make_unique<testutil::ScopedEnv>("GITHUB_EVENT_PATH", dir.path() + "/./sub/../event.json"));
    }

    const ResolvedContext got = ResolveContext(c.base, c.head);

    // Compares all fields at once, so a row also pins the values it is not named for, such as an
    // empty head repository.
    EXPECT_EQ(got.context, c.want);
    EXPECT_EQ(got.error.Text(), c.want_error);
  }
}

// Reads the inputs while the file holds the fork event, then overwrites it with one from the same
// repository. A second read would turn IsFork to false and the head repository to "octo/app".
TEST(ResolveContextFromTest, TheEventIsReadOnce) {
  testutil::ScopedEnvWithout clean({"GITHUB_", "CI_", "SYSTEM_", "BUILD_"});
  testutil::TempDir dir;
  testutil::ScopedEnv path("GITHUB_EVENT_PATH", dir.Write("event.json", kForkEvent));
  const ContextInputs inputs = ReadContextInputs();
  // What runs after the inputs were read may rewrite the file.
  dir.Write("event.json", kPullRequestEvent);
  // Empty arguments take the revisions from the stored event, given ones skip them; the fork
  // result must be the same either way.
  for (const auto& [base, head] : {std::pair{"", ""}, std::pair{"b2", "h2"}}) {
    const ResolvedContext got = ResolveContextFrom(inputs, base, head);
    EXPECT_TRUE(got.context.IsFork);
    EXPECT_EQ(got.context.HeadRepository, "stranger/app");
  }
  // Stored inputs do not weaken precedence: the argument "b2" still beats the event's "b".
  EXPECT_EQ(ResolveContextFrom(inputs, "b2", "h2").context.BaseSHA, "b2");
}

// Valid arguments and a repository are supplied, yet the context must be empty, so a caller cannot
// carry on with fork status unknown.
TEST(ResolveContextTest, UnreadableOrEndlessEventFileFailsWithEmptyContext) {
  testutil::ScopedEnvWithout clean({"GITHUB_", "CI_", "SYSTEM_", "BUILD_"});
  testutil::ScopedEnv repo("GITHUB_REPOSITORY", "o/r");
  // A path that does not exist, and a device that never reaches its end, which the reader must
  // give up on by counting bytes: 32 MiB is 32 * 1024 * 1024 = 33554432.
  const std::pair<std::string, std::string> cases[] = {
      {"/nonexistent/kavenor/event.json",
       "read event file /nonexistent/kavenor/event.json (limit 32 MiB): open /nonexistent/kavenor/event.json: no "
       "such file or directory"},
      {"/dev/zero",
       "read event file /dev/zero (limit 32 MiB): read /dev/zero: file is larger than 33554432 bytes"},
  };
  for (const auto& [event_path, want] : cases) {
    testutil::ScopedEnv path("GITHUB_EVENT_PATH", event_path);
    const ResolvedContext got = ResolveContext("b", "h");
    EXPECT_EQ(got.context, Context{});
    EXPECT_EQ(got.error.Text(), want);
  }
}

// Runs every path through both helpers, since the same value can count for one and not the other:
// the text "4" is "4" as a string but 0 as a number.
TEST(DigTest, StringsNumbersAndMissingPaths) {
  const nlohmann::json event = nlohmann::json::parse(
      R"({"a":{"s":"x","i":12,"f":-3.7,"b":true,"n":null,"list":[1]},"num_text":"4"})");
  struct Case {
    std::vector<std::string_view> path;
    std::string want_string;
    double want_float;
  };
  // The path a, s, deeper goes on below a string and must read as missing, not fail. The fraction
  // -3.7 expects -3 from both helpers, which shows truncation and not rounding down to -4.
  const Case cases[] = {
      {{"a", "s"}, "x", 0},     {{"a", "i"}, "12", 12},     {{"a", "f"}, "-3", -3},  {{"a", "b"}, "", 0},
      {{"a", "n"}, "", 0},      {{"a", "list"}, "", 0},     {{"num_text"}, "4", 0},  {{"a", "s", "deeper"}, "", 0},
      {{"missing", "x"}, "", 0}, {{"a", "missing"}, "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::DigString(event, c.path), c.want_string);
    EXPECT_EQ(detail::DigFloat(event, c.path), c.want_float);
  }
}

}  // namespace
}  // namespace kavenor::github
