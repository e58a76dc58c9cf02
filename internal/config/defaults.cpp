#include <string>
#include <string_view>
#include <vector>

#include "internal/config/config.hpp"
#include "internal/policy/policy.hpp"

namespace kavenor::config {
namespace {

// "providers" is present without a value so the key is documented here, yet
// it never counts as configured: a file must define at least one provider.
constexpr std::string_view kDefaultConfigYAML = R"(version: v1
defaults:
  provider: ""
  policy: default
providers:
policies:
  default:
    block_on: high
review:
  context_lines: 20
  max_files: 200
  language: en
  checks:
    - bugs
    - performance
    - best-practices
  chunking:
    max_patch_chars: 12000
    max_files_per_chunk: 20
)";

}  // namespace

bool IsValidSeverity(std::string_view severity) {
  return policy::Rank(severity).has_value();
}

std::vector<std::string> DefaultReviewChecks() { return {"bugs", "performance", "best-practices"}; }

std::string_view DefaultConfigYAML() { return kDefaultConfigYAML; }

}  // namespace kavenor::config
