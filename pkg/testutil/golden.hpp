// Golden files in a test program's testdata folder. Run a test with
// KAVENOR_UPDATE_GOLDENS=1 to rewrite its files from what the code produces
// now, then review the difference like any other change. Header-only and for
// test programs only: the testutil library itself stays free of GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace kavenor::testutil {

inline void ExpectGolden(const std::string& actual, const std::string& name) {
  const std::string path = std::string(KAVENOR_TESTDATA_DIR) + "/" + name;
  if (const char* update = std::getenv("KAVENOR_UPDATE_GOLDENS"); update != nullptr && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << "missing golden file " << path;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << "golden file " << name;
}

}  // namespace kavenor::testutil
