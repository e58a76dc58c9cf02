#include "internal/cmd/host_context.hpp"

namespace kavenor::cmd {

github::ResolvedContext gitHubContext(const hostContexts& given, const findings::FindingsBundle& bundle) {
  if (given.GitHub) return *given.GitHub;
  return github::ResolveContext(bundle.BaseSHA, bundle.HeadSHA);
}

gitlab::ResolvedContext gitLabContext(const hostContexts& given, const findings::FindingsBundle& bundle) {
  if (given.GitLab) return *given.GitLab;
  return gitlab::ResolveContext(bundle.BaseSHA, bundle.HeadSHA, "", "");
}

azure::ResolvedContext azureContext(const hostContexts& given, const findings::FindingsBundle& bundle) {
  if (given.Azure) return *given.Azure;
  return azure::ResolveContext(bundle.BaseSHA, bundle.HeadSHA);
}

}  // namespace kavenor::cmd
