/*
 * Tests the temporary folder and environment helpers through what they leave behind. Inner scopes
 * end the helpers' lifetimes early, so the checks after each scope see the restored state.
 */
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "pkg/testutil/scoped_env.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::testutil {
namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "KAVENOR_TESTUTIL_PROBE";

// Keeps an unset variable (nullopt) apart from one set to an empty string.
std::optional<std::string> Get(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// A file that cannot be opened reads as an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(TempDirTest, LivesUnderTmpdirAndTakesItsContentAlong) {
  TempDir outer;
  std::string inner_path;
  {
    ScopedEnv tmpdir("TMPDIR", outer.path());
    TempDir inner;
    inner_path = inner.path();
    // Both paths are canonical, so they compare equal even when the temporary folder is reached
    // through a link.
    EXPECT_EQ(fs::path(inner_path).parent_path(), fs::path(outer.path()));

    const std::string file = inner.Write("a/b/c.txt", "content");
    EXPECT_EQ(file, inner / "a/b/c.txt");
    EXPECT_EQ(Slurp(file), "content");
  }
  EXPECT_FALSE(fs::exists(inner_path));
  // Nothing is left of the inner folder, including the a/b folders that Write made.
  EXPECT_TRUE(fs::is_empty(outer.path()));
}

TEST(TempDirTest, FailuresThrowInsteadOfHandingOutABadPath) {
  TempDir dir;
  dir.Write("blocker", "a file where a folder must go");
  // The parent of x.txt is a regular file, so the folder cannot be made.
  EXPECT_THROW(dir.Write("blocker/x.txt", "x"), std::runtime_error);

  // mkdtemp does not create missing parents, so this base makes the constructor fail.
  ScopedEnv tmpdir("TMPDIR", dir / "missing");
  EXPECT_THROW(TempDir(), std::system_error);
}

TEST(ScopedEnvTest, RestoresTheFormerValueOrAbsence) {
  // Start from absence, whatever the caller's environment holds, so the last check is reliable.
  ScopedEnv clean(kName, std::nullopt);
  {
    ScopedEnv set(kName, "first");
    EXPECT_EQ(Get(kName), "first");
    {
      ScopedEnv removed(kName, std::nullopt);
      EXPECT_EQ(Get(kName), std::nullopt);
      // Destroyed before removed: first the absence returns, then "first".
      ScopedEnv empty(kName, "");
      EXPECT_EQ(Get(kName), "");
    }
    EXPECT_EQ(Get(kName), "first");
  }
  EXPECT_EQ(Get(kName), std::nullopt);
}

TEST(ScopedEnvWithoutTest, HidesVariablesByPrefixAndBringsThemBack) {
  ScopedEnv first("KAVENOR_TESTUTIL_A", "1");
  // The '=' in the value checks that only the first one splits the entry.
  ScopedEnv second("KAVENOR_TESTUTIL_B", "two=2");
  // Lacks the underscore that ends the prefix, so it must stay visible.
  ScopedEnv other("KAVENOR_TESTUTILX", "kept");
  {
    ScopedEnvWithout clean({"KAVENOR_TESTUTIL_", "NO_SUCH_PREFIX_"});
    EXPECT_EQ(Get("KAVENOR_TESTUTIL_A"), std::nullopt);
    EXPECT_EQ(Get("KAVENOR_TESTUTIL_B"), std::nullopt);
    EXPECT_EQ(Get("KAVENOR_TESTUTILX"), "kept");
  }
  EXPECT_EQ(Get("KAVENOR_TESTUTIL_A"), "1");
  EXPECT_EQ(Get("KAVENOR_TESTUTIL_B"), "two=2");
}

}  // namespace
}  // namespace kavenor::testutil
