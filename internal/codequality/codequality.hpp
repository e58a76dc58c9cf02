// GitLab Code Quality report: a JSON list of issue records made from the
// maintainability findings of a bundle. Pure conversions: writing the file
// is the caller's business.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/findings/findings.hpp"
#include "pkg/errors/errors.hpp"

namespace kavenor::codequality {

// GitLab's merge-request widget reads the start line from here.
struct CodeLines {
  int64_t Begin = 0;
};

struct CodeLocation {
  std::string Path;
  int64_t StartLine = 0;
  int64_t EndLine = 0;
  CodeLines Lines;
};

struct Finding {
  std::string Description;  // "[<category>] <message>"
  std::string CheckName;    // the rule id
  std::string Severity;     // "critical", "major" or "minor"
  std::string Fingerprint;
  CodeLocation Location;
};

// One record per finding whose category is exactly "maintainability", in
// bundle order; fingerprints use repo and the bundle's head revision.
std::vector<Finding> Convert(std::string_view repo, const findings::FindingsBundle& bundle);

// The list of Convert as JSON (two-space indentation, no trailing newline);
// "[]" when nothing qualifies. Nothing in the records can fail to encode;
// the result type matches the other report encoders.
errors::Result<std::string> ToJSON(std::string_view repo, const findings::FindingsBundle& bundle);

}  // namespace kavenor::codequality
