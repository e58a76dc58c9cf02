// The agent programs kavenor knows how to launch and their discovery on the
// executable search path, shared by `init` (which lists what it finds in the
// starter configuration) and `doctor` (which reports it).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavenor::provider {

// One row of the known-provider table.
struct DetectedProvider {
  std::string Key;          // provider key in a configuration
  std::string Source;       // program looked up on PATH; empty when none is needed
  std::string Type;         // provider type
  std::string Description;  // display name

  friend bool operator==(const DetectedProvider&, const DetectedProvider&) = default;
};

// The fixed table: the hosted placeholder first, then the ACP programs.
std::span<const DetectedProvider> KnownProviders();

// Whether name is found on the executable search path.
bool HasExecutable(std::string_view name);

// The rows, in table order, that need no program or whose program is found.
std::vector<DetectedProvider> AutodetectProviders();

// The keys of AutodetectProviders, in the same order; never empty.
std::vector<std::string> AutoPoolDefaults();

// Lines describing git and the agent programs found on PATH, each beginning
// "provider_hint: ", "provider_detected: " or "provider_warning: ".
std::vector<std::string> Diagnostics();

}  // namespace kavenor::provider
