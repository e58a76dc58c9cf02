/*
 * Tests how error chains are built and searched: emptiness, text, identity and typed lookup. A
 * small payload node that also implements ExitCoder shows that As can find an interface and not
 * just a node class.
 */
#include "pkg/errors/errors.hpp"

#include <gtest/gtest.h>

namespace kavenor::errors {
namespace {

class CodeNode final : public Node, public ExitCoder {
 public:
  CodeNode(int code, Error cause) : code_(code), cause_(std::move(cause)) {}
  // The code is not part of the text; As is the way to reach it.
  std::string Message() const override { return cause_.Text(); }
  std::vector<Error> Causes() const override { return {cause_}; }
  int ExitCode() const override { return code_; }

 private:
  int code_;
  Error cause_;
};

TEST(ErrorsTest, EmptyErrorHasNoText) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Text(), "");
  EXPECT_FALSE(Wrap(none, "prefix"));
  EXPECT_FALSE(Join({none, none}));
}

TEST(ErrorsTest, WrapChainsTextAndKeepsIdentity) {
  const Error sentinel = New("context canceled");
  Error wrapped = Wrap(Wrap(sentinel, "read"), "load config");
  EXPECT_EQ(wrapped.Text(), "load config: read: context canceled");
  EXPECT_TRUE(Is(wrapped, sentinel));
  EXPECT_FALSE(Is(wrapped, New("context canceled")));  // same text, other identity
}

TEST(ErrorsTest, JoinListsMembersOnePerLineAndMatchesEach) {
  Error a = New("first");
  Error b = Errorf("second {}", 2);
  Error joined = Join({a, Error(), b});
  EXPECT_EQ(joined.Text(), "first\nsecond 2");
  EXPECT_TRUE(Is(joined, a));
  EXPECT_TRUE(Is(joined, b));
}

TEST(ErrorsTest, AsFindsFirstPayloadDepthFirst) {
  Error inner = MakeError<CodeNode>(3, New("engine failed"));
  Error outer = MakeError<CodeNode>(2, Wrap(inner, "review"));
  // The walk visits the join, "plain", the wrap "x" and then outer, where it stops with 2 before
  // it gets to inner's 3. The pointer stays valid after the temporary join is gone because outer
  // still owns the node.
  const ExitCoder* found = As<ExitCoder>(Join({New("plain"), Wrap(outer, "x")}));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->ExitCode(), 2);
  EXPECT_EQ(As<ExitCoder>(New("plain")), nullptr);
}

}  // namespace
}  // namespace kavenor::errors
