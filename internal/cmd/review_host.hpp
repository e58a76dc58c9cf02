// The host subcommands of `review`: `github`, `gitlab` and `ado` (alias
// `azure`) review like `review local`, then write the publish modes'
// artifacts, resolve the code-host credential and publish on the host.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cmd/command.hpp"
#include "internal/cmd/review_command.hpp"
#include "internal/config/config.hpp"
#include "internal/findings/findings.hpp"
#include "internal/platform/github/github.hpp"

namespace kavenor::cmd {

std::unique_ptr<Command> newHostReviewSubcommand(reviewRunner runner, std::string_view name,
                                                 std::string_view platform, std::vector<std::string> aliases);

// "Azure DevOps" for "ado", "GitLab" for "gitlab", "GitHub" for any other.
std::string hostDisplayName(std::string_view name);

// --mode, --feedback and --summary-overview.
void addReviewPublishFlags(Command& cmd);

[[nodiscard]] errors::Status runHostReview(Command& cmd, std::string_view platform, std::string_view name,
                                           const reviewRunner& runner);

// How far a GitHub host review trusts the pull request it runs for. A pull
// request from a fork, or one whose head repository is not named, publishes
// nothing unless the workflow runs on "pull_request_target" with a GitHub
// token; then it publishes, but never with a configuration from the
// checkout. Anything else is trusted in full.
enum class gitHubTrust { kFull, kSkipPublishing, kNoCheckoutConfig };
gitHubTrust decideGitHubTrust(const github::Context& context, bool has_token);

}  // namespace kavenor::cmd
