// Reads arbitrary text as each answer of the three code hosts that the
// adapters decode: the first byte picks the reader, the rest is the answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/azure/api.hpp"
#include "internal/platform/github/github.hpp"
#include "internal/platform/gitlab/api.hpp"

// Feeds one input to one decoder, with the first byte choosing among three for GitHub, two for
// GitLab and three for Azure DevOps. Most cases only look for crashes; a few also trap when a
// result breaks a rule, which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavenor;
  // Without a first byte there is no reader to pick, and size - 1 below would wrap around.
  if (size == 0) return 0;
  const std::string_view answer(reinterpret_cast<const char*>(data) + 1, size - 1);
  const platformapi::PublishingIdentity bots{.ID = "kavenor-bot", .BotsCount = true};
  const platformapi::PublishingIdentity unknown{};
  // The modulus must equal the number of cases. Byte 10 picks case 2; changing the modulus or the
  // order sends saved inputs to other readers.
  switch (data[0] % 8) {
    case 0: {
      std::vector<platformapi::PostedComment> posted;
      [[maybe_unused]] auto ok = github::detail::ReadReviewComments(answer, bots, posted);
      std::vector<platformapi::PostedComment> none;
      [[maybe_unused]] auto again = github::detail::ReadReviewComments(answer, unknown, none);
      if (!none.empty()) __builtin_trap();  // an unknown publisher owns nothing
      break;
    }
    case 1: {
      auto id = github::detail::ReadSummaryCommentID(answer, unknown);
      // Id 0 means no comment found, the only successful result allowed for an unknown publisher.
      if (id && *id != 0) __builtin_trap();
      [[maybe_unused]] auto found = github::detail::ReadSummaryCommentID(answer, bots);
      break;
    }
    case 2:
      (void)github::detail::LoginOf(answer);
      break;
    case 3: {
      std::vector<gitlab::PostedDiscussion> discussions;
      [[maybe_unused]] auto ok = gitlab::detail::DecodeDiscussions(answer, discussions);
      break;
    }
    case 4:
      (void)gitlab::detail::UserID(answer);
      break;
    case 5: {
      [[maybe_unused]] auto threads = azure::detail::DecodeThreads(answer);
      break;
    }
    case 6:
      (void)azure::detail::AuthenticatedUserID(answer);
      break;
    case 7: {
      const std::string location = azure::detail::GitAreaLocation(answer);
      // The location must come back without a trailing slash, or empty.
      if (!location.empty() && location.back() == '/') __builtin_trap();
      break;
    }
  }
  return 0;
}
