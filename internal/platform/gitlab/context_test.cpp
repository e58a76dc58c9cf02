/*
 * Checks how ResolveContext ranks its sources and what it returns on failure. A table of cases
 * sets variables and an optional event file, then compares both the whole context and the error
 * text. A separate test covers the second event path variable and files that cannot be read. Both
 * tests first clear the CI variables of the surrounding process, so the results depend on the case
 * alone.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/gitlab/gitlab.hpp"
#include "pkg/testutil/scoped_env.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::gitlab {
namespace {

using testutil::ScopedEnv;

// The order is that of ResolveContext's parameters, which differs from the order of Context's
// fields used in Case::want.
struct Args {
  std::string base, head, project, iid;
};

// The table fills these by position. In want the order is project, iid, base, head, web URL, so
// swapping two strings still compiles but changes what is expected.
struct Case {
  std::string name;
  std::map<std::string, std::string> env;
  // With no value, no file is written and GITLAB_EVENT_PATH stays unset.
  std::optional<std::string> event;  // written to a file named by GITLAB_EVENT_PATH
  Args args;
  Context want;
  // Empty means success is expected.
  std::string want_error;
};

// The top-level path and iid differ from the nested ones on purpose: reading the wrong scope would
// give "top/level" and "9" instead of "grp/sub/app" and "42".
const std::string kMergeRequestEvent = R"({
  "object_kind": "merge_request",
  "project": {"path_with_namespace": "grp/sub/app", "web_url": "https://gl.example:8443/grp/sub/app"},
  "object_attributes": {"iid": 42, "oldrev": "base-ev", "last_commit": {"id": "head-ev"}},
  "path_with_namespace": "top/level", "iid": 9
})";

// Each case isolates one rule. For example, an empty source branch SHA beside CI_COMMIT_SHA
// "head-env" and a short SHA must give "head-env", and an event iid of 12.9 must give "12". The
// missing-field cases also state the partly filled context, since it is returned beside the error.
std::vector<Case> Cases() {
  return {
      {"ArgumentsWinOverVariables",
       {{"CI_MERGE_REQUEST_DIFF_BASE_SHA", "base-env"},
        {"CI_COMMIT_SHA", "head-env"},
        {"CI_PROJECT_PATH", "env/proj"},
        {"CI_MERGE_REQUEST_IID", "5"}},
       std::nullopt,
       {"base-arg", "head-arg", "arg/proj", "7"},
       {"arg/proj", "7", "base-arg", "head-arg", ""},
       ""},
      {"VariablesFillWhatArgumentsLeaveEmpty",
       {{"CI_MERGE_REQUEST_DIFF_BASE_SHA", "base-env"},
        {"CI_MERGE_REQUEST_SOURCE_BRANCH_SHA", ""},
        {"CI_COMMIT_SHA", "head-env"},
        {"CI_COMMIT_SHORT_SHA", "short"},
        {"CI_PROJECT_PATH", "env/proj"},
        {"CI_MERGE_REQUEST_IID", "5"}},
       std::nullopt,
       {},
       {"env/proj", "5", "base-env", "head-env", ""},
       ""},
      {"SourceBranchShaComesFirst",
       {{"CI_MERGE_REQUEST_DIFF_BASE_SHA", "b"},
        {"CI_MERGE_REQUEST_SOURCE_BRANCH_SHA", "src"},
        {"CI_COMMIT_SHA", "commit"},
        {"CI_PROJECT_PATH", "p"}},
       std::nullopt,
       {},
       {"p", "", "b", "src", ""},
       ""},
      {"EventFileNestedScopes",
       {},
       kMergeRequestEvent,
       {},
       {"grp/sub/app", "42", "base-ev", "head-ev", "https://gl.example:8443/grp/sub/app"},
       ""},
      {"EventFileFlatScopes",
       {},
       R"({"path_with_namespace": "flat/proj", "web_url": "https://gl.example/flat/proj",
           "iid": "11", "oldrev": "b1", "last_commit": {"id": "h1"}})",
       {},
       {"flat/proj", "11", "b1", "h1", "https://gl.example/flat/proj"},
       ""},
      {"EventFillsOnlyEmptyFieldsButAlwaysTheWebURL",
       {{"CI_PROJECT_PATH", "env/proj"}, {"CI_MERGE_REQUEST_IID", "5"}},
       kMergeRequestEvent,
       {"b", "h", "", ""},
       {"env/proj", "5", "b", "h", "https://gl.example:8443/grp/sub/app"},
       ""},
      {"EventNumbersTruncateAndOtherValuesAreEmpty",
       {},
       R"({"project": {"path_with_namespace": "p", "web_url": 3}, "object_attributes":
           {"iid": 12.9, "oldrev": true, "last_commit": {"id": ["x"]}}})",
       {"b", "h", "", ""},
       {"p", "12", "b", "h", "3"},
       ""},
      {"MissingBaseKeepsWhatWasFound",
       {{"CI_COMMIT_SHA", "h"}, {"CI_PROJECT_PATH", "p"}},
       std::nullopt,
       {},
       {"p", "", "", "h", ""},
       "missing base sha"},
      {"MissingHead",
       {{"CI_PROJECT_PATH", "p"}},
       std::nullopt,
       {"b", "", "", ""},
       {"p", "", "b", "", ""},
       "missing head sha"},
      {"MissingProject", {}, std::nullopt, {"b", "h", "", ""}, {"", "", "b", "h", ""}, "missing project/repository"},
      {"EventListFailsWithEmptyContext",
       {{"CI_PROJECT_PATH", "p"}},
       "[1]",
       {"b", "h", "", ""},
       {},
       "json: cannot decode array into an event object"},
  };
}

class ResolveContextTest : public ::testing::TestWithParam<Case> {
 protected:
  // As a fixture member this is built before the test body runs, so it cannot wipe the variables
  // the case sets there.
  testutil::ScopedEnvWithout cleared_{{"CI_", "GITLAB_"}};
};

TEST_P(ResolveContextTest, Resolves) {
  const Case& c = GetParam();
  // The guards are kept in a vector so that the overrides last until the end of the test, not just
  // one pass of the loop.
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const auto& [name, value] : c.env) env.push_back(std::make_unique<ScopedEnv>(name, value));
  testutil::TempDir dir;
  // The file is written first, and the path that Write returns becomes the variable's value.
  if (c.event) env.push_back(std::make_unique<ScopedEnv>("GITLAB_EVENT_PATH", dir.Write("event.json", *c.event)));

  const ResolvedContext got = ResolveContext(c.args.base, c.args.head, c.args.project, c.args.iid);
  EXPECT_EQ(got.context, c.want);
  EXPECT_EQ(got.error.Text(), c.want_error);
}

// GoogleTest uses the case name as part of the test name, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, ResolveContextTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

TEST(ResolveContextFileTest, SecondVariableNamesTheEventAndAMissingFileFails) {
  testutil::ScopedEnvWithout cleared({"CI_", "GITLAB_"});
  testutil::TempDir dir;
  const std::string path = dir.Write("mr.json", kMergeRequestEvent);
  {
    // The path is cleaned before it is opened.
    ScopedEnv event("CI_MERGE_REQUEST_EVENT_PATH", dir.path() + "/./sub/../mr.json");
    // With all arguments empty, success shows that the file named by the second variable was
    // really read.
    const ResolvedContext got = ResolveContext("", "", "", "");
    EXPECT_EQ(got.error.Text(), "");
    EXPECT_EQ(got.context.MergeRequestIID, "42");
  }
  // This path is built but never written.
  const std::string absent = dir / "absent.json";
  // /dev/zero opens but never ends, so it exercises the size limit while reading: 32 MiB is 32 *
  // 1024 * 1024 = 33554432 bytes.
  const std::pair<std::string, std::string> failing[] = {
      {absent, "read event file " + absent + " (limit 32 MiB): open " + absent + ": no such file or directory"},
      {"/dev/zero",
       "read event file /dev/zero (limit 32 MiB): read /dev/zero: file is larger than 33554432 bytes"},
  };
  for (const auto& [event_path, want] : failing) {
    ScopedEnv event("GITLAB_EVENT_PATH", event_path);
    // These arguments would be enough without an event file, so the empty context proves that a
    // failing file discards even values already given.
    const ResolvedContext got = ResolveContext("b", "h", "p", "1");
    EXPECT_EQ(got.error.Text(), want);
    EXPECT_EQ(got.context, Context{});
  }
}

}  // namespace
}  // namespace kavenor::gitlab
