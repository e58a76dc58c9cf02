#include "pkg/acp/codec.hpp"

#include <gtest/gtest.h>

namespace kavenor::acp {
namespace {

TEST(CodecTest, Placeholder) { EXPECT_EQ(Compact(Json{{"a", 1}}), R"({"a":1})"); }

}  // namespace
}  // namespace kavenor::acp
