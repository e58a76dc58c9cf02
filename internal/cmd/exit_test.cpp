#include "internal/cmd/exit.hpp"

#include <gtest/gtest.h>

namespace kavenor::cmd {
namespace {

// A carrier that is not an exitError: the walk must find it by interface.
class foreignCoder final : public errors::Node, public errors::ExitCoder {
 public:
  std::string Message() const override { return "foreign"; }
  int ExitCode() const override { return 7; }
};

TEST(ExitCodeTest, WalksTheChainForTheFirstCarrier) {
  const errors::Error plain = errors::New("boom");
  const struct {
    const char* name;
    errors::Error err;
    int want;
  } cases[] = {
      {"no error", errors::Error(), 0},
      {"no carrier", plain, 1},
      {"wrapped without carrier", errors::Wrap(plain, "step"), 1},
      {"direct", withExitCode(2, plain), 2},
      {"wrapped carrier", errors::Wrap(withExitCode(3, plain), "outer"), 3},
      {"inner code survives outer withExitCode", withExitCode(5, errors::Wrap(withExitCode(2, plain), "load")), 2},
      {"zero code", errors::MakeError<exitError>(0, plain), 1},
      {"negative code", errors::MakeError<exitError>(-4, plain), 1},
      {"foreign carrier", withExitCode(4, errors::Wrap(errors::MakeError<foreignCoder>(), "x")), 7},
      {"first member of a join wins", errors::Join({plain, withExitCode(3, plain), withExitCode(4, plain)}), 3},
  };
  for (const auto& c : cases) EXPECT_EQ(ExitCodeOf(c.err), c.want) << c.name;
}

TEST(ExitCodeTest, WrappingKeepsTextAndIdentity) {
  const errors::Error plain = errors::New("review blocked: blocking findings detected: 2");
  errors::Error coded = withExitCode(1, plain);
  EXPECT_EQ(coded.Text(), plain.Text());
  EXPECT_TRUE(errors::Is(coded, plain));
  EXPECT_FALSE(withExitCode(2, errors::Error()));

  // An already coded error comes back as the same value.
  EXPECT_EQ(withExitCode(9, coded).node(), coded.node());

  exitError empty(3, errors::Error());
  EXPECT_EQ(empty.Message(), "");
  EXPECT_TRUE(empty.Causes().empty());
  EXPECT_EQ(empty.ExitCode(), 3);
}

// A command that runs out of memory ends with its own exit code, not with
// the last resort's 1.
TEST(GuardAllocationTest, OutOfMemoryCarriesTheCommandsCode) {
  auto exhausted = guardAllocation(kExitReport, []() -> errors::Status { throw std::bad_alloc(); });
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().Text(), "out of memory");
  EXPECT_EQ(ExitCodeOf(exhausted.error()), kExitReport);

  auto inner_code = guardAllocation(kExitReport, [] {
    return errors::Status(errors::Fail(withExitCode(kExitConfig, errors::New("bad option"))));
  });
  ASSERT_FALSE(inner_code);
  EXPECT_EQ(ExitCodeOf(inner_code.error()), kExitConfig);
  EXPECT_TRUE(guardAllocation(kExitReport, [] { return errors::Status(); }));
}

}  // namespace
}  // namespace kavenor::cmd
