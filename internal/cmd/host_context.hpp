// The code host's CI context of a host review, resolved once per run and
// handed to the file pass and the live pass alike, so that both (and the
// fork rule) see the same event even if the event file changes meanwhile.
#pragma once

#include <optional>

#include "internal/findings/findings.hpp"
#include "internal/platform/azure/azure.hpp"
#include "internal/platform/github/github.hpp"
#include "internal/platform/gitlab/gitlab.hpp"

namespace kavenor::cmd {

struct hostContexts {
  std::optional<github::ResolvedContext> GitHub{};
  std::optional<gitlab::ResolvedContext> GitLab{};
  std::optional<azure::ResolvedContext> Azure{};
};

// The context given, or else the one ResolveContext of the adapter finds
// for the bundle's revisions.
github::ResolvedContext gitHubContext(const hostContexts& given, const findings::FindingsBundle& bundle);
gitlab::ResolvedContext gitLabContext(const hostContexts& given, const findings::FindingsBundle& bundle);
azure::ResolvedContext azureContext(const hostContexts& given, const findings::FindingsBundle& bundle);

}  // namespace kavenor::cmd
