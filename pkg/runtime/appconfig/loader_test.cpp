/*
 * Tests the path search and the full load against real files in temporary folders, with variables
 * supplied from maps. The search tests fix the order, normalisation and selection of candidate
 * paths. The load tests write a config.yaml, call LoadResolvedSettings and compare the whole tree
 * or the error text, covering defaults, expansion, profiles and overrides in turn. Most of them
 * use AppOptions, so the files sit in the application-folder layout.
 */
#include "pkg/runtime/appconfig/loader.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/runtime/appconfig/search.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::appconfig {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testutil::TempDir;

// The fields are given by position: application name, override prefix, defaults and, as true, the
// application-folder layout. Empty defaults make a configuration file mandatory.
LoaderOptions AppOptions(std::string defaults = "") {
  return LoaderOptions{"kavenor", "KAVENOR", std::move(defaults), true};
}

TEST(SearchTest, AppConfigDirCandidatesInOrder) {
  struct Case {
    std::string working_dir;
    std::string config_dir;
    std::vector<std::string> want;
  };
  // A config folder adds two candidates ahead of the one under the working folder. A relative
  // folder is joined to the working folder, an absolute one stands alone, and a blank one adds
  // nothing. With ".config" the first and third candidates are the same path, so three shrink to
  // two; "./a/../.config//" normalises to the same result.
  const Case cases[] = {
      {"/w", "", {"/w/.config/kavenor/config.yaml"}},
      {"/w", "   ", {"/w/.config/kavenor/config.yaml"}},
      {"/w", "conf", {"/w/conf/kavenor/config.yaml", "/w/conf/config.yaml", "/w/.config/kavenor/config.yaml"}},
      {"/w", " /etc/k/ ", {"/etc/k/kavenor/config.yaml", "/etc/k/config.yaml", "/w/.config/kavenor/config.yaml"}},
      {"/w", ".config", {"/w/.config/kavenor/config.yaml", "/w/.config/config.yaml"}},
      {"/w", "./a/../.config//", {"/w/.config/kavenor/config.yaml", "/w/.config/config.yaml"}},
      {"", "conf", {"conf/kavenor/config.yaml", "conf/config.yaml"}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SearchedAppConfigDirPaths(c.working_dir, c.config_dir, "kavenor"), c.want)
        << c.working_dir << " | " << c.config_dir;
  }
}

TEST(SearchTest, CoreLayoutRoots) {
  // The given folder comes before the user's configuration folder. XDG_CONFIG_HOME is trimmed and,
  // being set, keeps HOME out of the list. The application name picks only the file name here; the
  // folder is "ulvar".
  EXPECT_THAT(CoreConfigPaths("/w", "/w/.ulvar", "app", MapEnv({{"XDG_CONFIG_HOME", " /x "}, {"HOME", "/h"}})),
              ElementsAre("/w/.ulvar/app.yaml", "/w/.ulvar/config.yaml", "/x/ulvar/app.yaml", "/x/ulvar/config.yaml"));
  // A blank XDG_CONFIG_HOME counts as unset, so the search falls back to .config under HOME.
  EXPECT_THAT(CoreConfigPaths("", "", "app", MapEnv({{"XDG_CONFIG_HOME", " "}, {"HOME", "/h"}})),
              ElementsAre("/h/.config/ulvar/app.yaml", "/h/.config/ulvar/config.yaml"));
  // With no folder and no variable there is nowhere to look, and the list is empty, not an error.
  EXPECT_TRUE(CoreConfigPaths("", "", "app", MapEnv({})).empty());
}

TEST(SearchTest, DedupeKeepsFirstOccurrence) {
  // Paths are trimmed and normalised before they are compared: "a/./b", "a//b/" and "a/b/../b" all
  // become "a/b". Blank entries and "." are dropped.
  EXPECT_THAT(DedupePaths({" a/b ", "a/./b", "", " ", ".", "a//b/", "c", "a/b/../b"}), ElementsAre("a/b", "c"));
}

TEST(SearchTest, SelectsFirstExistingCandidate) {
  TempDir dir;
  // Only the second candidate is written, so the search must pass over the missing
  // conf/kavenor/config.yaml and then stop before the third, which exists too.
  dir.Write("conf/config.yaml", "a: 1\n");
  std::filesystem::create_directories(dir.path() + "/.config/kavenor/config.yaml");  // a directory counts
  auto selection = SelectConfigFile(SearchedAppConfigDirPaths(dir.path(), "conf", "kavenor"));
  ASSERT_TRUE(selection) << selection.error().Text();
  EXPECT_TRUE(selection->found);
  EXPECT_EQ(selection->path, dir.path() + "/conf/config.yaml");

  // Both candidates under "missing" are absent, which leaves the directory. The result still lists
  // three candidates, including those passed over.
  auto fallback = SelectConfigFile(SearchedAppConfigDirPaths(dir.path(), "missing", "kavenor"));
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->path, dir.path() + "/.config/kavenor/config.yaml");
  EXPECT_EQ(fallback->candidates.size(), 3u);
}

TEST(SearchTest, OnlyMissingCandidatesAreSkipped) {
  TempDir dir;
  // A regular file stands where a folder is expected, so the first candidate cannot even be
  // checked. The search must stop with that error instead of moving on to the valid-looking rest.
  std::string file = dir.Write("plain", "x");
  // stat of plain/kavenor/config.yaml fails with ENOTDIR, which is not "missing".
  auto selection = SelectConfigFile(SearchedAppConfigDirPaths(dir.path(), "plain", "kavenor"));
  ASSERT_FALSE(selection);
  EXPECT_THAT(selection.error().Text(), HasSubstr("stat config file \"" + file + "/kavenor/config.yaml\": "));
  EXPECT_THAT(selection.error().Text(), HasSubstr("not a directory"));
}

TEST(LoadResolvedSettingsTest, NeedsAnAppNameAndSomeSource) {
  TempDir dir;
  // A name of only spaces is refused although the defaults could have been loaded.
  auto no_name = LoadResolvedSettings(dir.path(), "", "", LoaderOptions{" ", "", "a: 1", true}, MapEnv({}));
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().Text(), "app name is required");

  // No file and no defaults: the message must list the candidates in search order.
  auto nothing = LoadResolvedSettings(dir.path(), "conf", "", AppOptions(), MapEnv({}));
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().Text(), "runtime config not found; looked for: " + dir.path() +
                                        "/conf/kavenor/config.yaml, " + dir.path() + "/conf/config.yaml, " +
                                        dir.path() + "/.config/kavenor/config.yaml");

  // The variable map is empty, so "$HOME" surviving proves that defaults are not expanded;
  // expansion would have failed the load. The null "providers" is pruned away.
  auto defaults_only = LoadResolvedSettings(dir.path(), "", "", AppOptions("a: 1\nb: $HOME\nproviders:\n"), MapEnv({}));
  ASSERT_TRUE(defaults_only) << defaults_only.error().Text();
  EXPECT_EQ(defaults_only->Settings, (Object{{"a", 1}, {"b", "$HOME"}}));
  EXPECT_EQ(defaults_only->Profile, "default");
}

TEST(LoadResolvedSettingsTest, MergesTheExpandedFileOverTheDefaults) {
  TempDir dir;
  // Mixed-case keys are deliberate: "Review" and "Max_Files" must be lowered to meet the defaults,
  // while "GitHub_Token" sits in an env map and must keep its spelling.
  dir.Write(".config/kavenor/config.yaml",
            "# key: ${API_KEY}\n"
            "Review:\n"
            "  Max_Files: $MAX\n"
            "  checks: [bugs]\n"
            "providers:\n"
            "  fast: {type: openai, openai: {api_key: '${API_KEY}'}}\n"
            "mcp_servers:\n"
            "  docs: {type: stdio, cmd: [x], env: {GitHub_Token: $API_KEY}}\n");
  auto loaded = LoadResolvedSettings(dir.path(), "", "",
                                     AppOptions("review: {max_files: 200, checks: [a, b], language: en}\nproviders:\n"),
                                     MapEnv({{"API_KEY", "k"}, {"MAX", "5"}}));
  ASSERT_TRUE(loaded) << loaded.error().Text();
  // max_files is the number 5, not text, because substitution happens before parsing. The file's
  // checks list replaces the default list instead of extending it, and language survives from the
  // defaults.
  const Object want{
      {"review", Object{{"max_files", 5}, {"checks", List{"bugs"}}, {"language", "en"}}},
      {"providers", Object{{"fast", Object{{"type", "openai"}, {"openai", Object{{"api_key", "k"}}}}}}},
      {"mcp_servers",
       Object{{"docs", Object{{"type", "stdio"}, {"cmd", List{"x"}}, {"env", Object{{"GitHub_Token", "k"}}}}}}},
  };
  EXPECT_EQ(loaded->Settings, want);
}

TEST(LoadResolvedSettingsTest, FileFailuresNameTheFile) {
  struct Case {
    std::string name;
    std::string content;
    std::string defaults;
    std::string want;  // after the quoted path
  };
  // The binary text needs its length, 9, because it contains zero bytes that would end a plain C
  // string. Its literal is split after "\x7f" since the "E" would otherwise be read as another hex
  // digit. The huge file is one byte over the limit.
  const Case cases[] = {
      {"missing variables", "# $ZED\na: ${A}\n", "", "expand config file {}: missing environment variable(s): A, ZED"},
      {"shell default", "a: ${A:-x}\n", "",
       "expand config file {}: unsupported environment reference \"${A:-x}\"; only ${NAME} and $NAME are"},
      {"malformed", "a: [1,\n", "", "parse config file {}: line 2: end of sequence flow not found"},
      {"unterminated quote", "language: 'fr\nmax_files: 3\n", "",
       "parse config file {}: line 1: unterminated quoted scalar"},
      {"binary",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0",
                   9),
       "", "parse config file {}: line 1: control character 0x7f is not allowed"},
      {"huge", std::string(kMaxConfigFileBytes + 1, '#'), "", "read config file {}: "},
      {"bad defaults", "a: 1\n", "a: [", "parse yaml in embedded defaults: line 1: end of sequence flow not found"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.Write(".config/kavenor/config.yaml", c.content);
    auto loaded = LoadResolvedSettings(dir.path(), "", "", AppOptions(c.defaults), MapEnv({}));
    ASSERT_FALSE(loaded) << c.name;
    std::string want = c.want;
    // Puts the quoted path in place of the first "{}". The defaults case has no such mark, since
    // its error names no file.
    if (size_t at = want.find("{}"); at != std::string::npos) want.replace(at, 2, "\"" + path + "\"");
    EXPECT_THAT(loaded.error().Text(), HasSubstr(want)) << c.name;
  }
}

TEST(LoadResolvedSettingsTest, ReadsOnlyRegularFiles) {
  TempDir dir;
  // A directory is selected like a file and passes the file-kind check, so the error has to come
  // from the read itself.
  std::filesystem::create_directories(dir.path() + "/.config/kavenor/config.yaml");
  auto directory = LoadResolvedSettings(dir.path(), "", "", AppOptions(), MapEnv({}));
  ASSERT_FALSE(directory);
  EXPECT_THAT(directory.error().Text(),
              HasSubstr("read config file \"" + dir.path() + "/.config/kavenor/config.yaml\": "));

  std::string fifo = dir.path() + "/conf/config.yaml";
  std::filesystem::create_directories(dir.path() + "/conf");
  // Nothing ever writes to this pipe, so opening it for reading could block; without the kind
  // check the test might hang rather than fail.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto pipe = LoadResolvedSettings(dir.path(), "conf", "", AppOptions(), MapEnv({}));
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().Text(), "read config file \"" + fifo + "\": not a regular file");
}

TEST(LoadResolvedSettingsTest, SelectsTheProfile) {
  // An empty want_error means the load must succeed; only then are want_profile and want_model
  // compared.
  struct Case {
    std::string name;
    std::string yaml;
    std::string requested;
    std::string want_error;
    std::string want_profile;
    Value want_model;
  };
  // "CI" is stored as "ci" because keys are lowered, and "empty" vanishes when the settings are
  // pruned. "text" is a plain string, there to trigger the object check.
  const std::string profiles =
      "model: base\n"
      "review: {max_files: 1}\n"
      "profiles:\n"
      "  CI: {model: ci-model}\n"
      "  flat: {review: off}\n"
      "  text: just-text\n"
      "  empty: {}\n";
  // The same absent "default" passes when the request is blank and fails when it is spelled out. A
  // named profile without any profiles section is accepted, and its name comes back trimmed.
  const Case cases[] = {
      {"no section, named profile", "model: base\n", " ci ", "", "ci", "base"},
      {"implicit default absent", profiles, "", "", "default", "base"},
      {"selected after lower-casing", profiles, "ci", "", "ci", "ci-model"},
      {"written with capitals is not found", profiles, "CI", "top-level profile \"CI\" not found", "", {}},
      {"explicit default absent", profiles, "default", "top-level profile \"default\" not found", "", {}},
      {"empty map does not exist", profiles, "empty", "top-level profile \"empty\" not found", "", {}},
      {"not an object", profiles, "text", "top-level profiles.text must be an object", "", {}},
      {"section not an object", "profiles: [a]\n", "", "top-level key \"profiles\" must be an object", "", {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write(".config/kavenor/config.yaml", c.yaml);
    auto loaded = LoadResolvedSettings(dir.path(), "", c.requested, AppOptions(), MapEnv({}));
    if (!c.want_error.empty()) {
      ASSERT_FALSE(loaded) << c.name;
      EXPECT_EQ(loaded.error().Text(), c.want_error) << c.name;
      // An expected failure holds no settings, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(loaded) << c.name << ": " << loaded.error().Text();
    EXPECT_EQ(loaded->Profile, c.want_profile) << c.name;
    // Find gives a pointer that is dereferenced unchecked; each case that succeeds has a "model"
    // key.
    EXPECT_EQ(*Find(loaded->Settings, "model"), c.want_model) << c.name;
    // The section itself stays in the settings.
    EXPECT_EQ(Find(loaded->Settings, "profiles") != nullptr, c.yaml == profiles) << c.name;
  }
}

TEST(LoadResolvedSettingsTest, ProfileKeepsObjectsAndDataKeys) {
  TempDir dir;
  // The profile sets "review" to a scalar where the base has an object, and adds an env key that
  // differs from the base key only in case.
  dir.Write(".config/kavenor/config.yaml",
            "review: {max_files: 1}\n"
            "mcp_servers: {docs: {env: {Token: a}}}\n"
            "profiles:\n"
            "  flat: {review: off, mcp_servers: {docs: {env: {TOKEN: b}}}}\n");
  auto loaded = LoadResolvedSettings(dir.path(), "", "flat", AppOptions(), MapEnv({}));
  ASSERT_TRUE(loaded) << loaded.error().Text();
  // The scalar does not displace the object, so max_files is still there.
  EXPECT_EQ(*Find(loaded->Settings, "review"), Value(Object{{"max_files", 1}}));
  // Keys inside env keep their case, so "TOKEN" and "Token" are two entries and the merge keeps
  // both.
  EXPECT_EQ(*Find(loaded->Settings, "mcp_servers"),
            Value(Object{{"docs", Object{{"env", Object{{"TOKEN", "b"}, {"Token", "a"}}}}}}));
}

TEST(LoadResolvedSettingsTest, OverridesExistingLeavesOfTheAppSections) {
  TempDir dir;
  dir.Write(".config/kavenor/config.yaml",
            "runtime:\n"
            "  providers: {fast: {openai: {model: m1}}}\n"
            "  keep: k\n"
            "  blank: b\n"
            "kavenor: {providers: {fast: {openai: {model: m2}}}}\n");
  // One variable must reach the model under both "runtime" and "kavenor". KAVENOR_BLANK is empty
  // and so ignored, and KAVENOR_NEW matches no existing leaf.
  auto loaded = LoadResolvedSettings(
      dir.path(), "", "", AppOptions(),
      MapEnv({{"KAVENOR_PROVIDERS_FAST_OPENAI_MODEL", "over"}, {"KAVENOR_BLANK", ""}, {"KAVENOR_NEW", "n"}}));
  ASSERT_TRUE(loaded) << loaded.error().Text();
  // "blank" keeps its "b" and no "new" key appears in either section.
  const Object want{
      {"runtime", Object{{"providers", Object{{"fast", Object{{"openai", Object{{"model", "over"}}}}}}},
                         {"keep", "k"},
                         {"blank", "b"}}},
      {"kavenor", Object{{"providers", Object{{"fast", Object{{"openai", Object{{"model", "over"}}}}}}}}},
  };
  EXPECT_EQ(loaded->Settings, want);
}

}  // namespace
}  // namespace kavenor::appconfig
