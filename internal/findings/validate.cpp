
/*
 * Checks a bundle against the rules for its fields and reports the first one broken as a
 * ValidationError naming the field. Validate looks at the version and review id, then at every
 * file, then at every finding, handing each record to the function that can also be called for a
 * single record. Nothing is changed or collected on the way.
 */
#include "internal/findings/findings.hpp"
#include "internal/findings/validate_record.hpp"
#include "internal/policy/policy.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::findings {
namespace {

// Blanks around the word and its case are ignored: " HIGH\t" is looked up as "high". The finding
// itself keeps its spelling.
bool KnownSeverity(std::string_view severity) {
  return policy::Rank(text::ToLower(text::TrimSpaceView(severity))).has_value();
}

errors::Status Invalid(std::string field, std::string msg) {
  return errors::Fail(errors::MakeError<ValidationError>(std::move(field), std::move(msg)));
}

}  // namespace

errors::Status ValidateFile(const ReviewedFile& file) {
  // Unlike a finding's path, a file path made only of blanks is refused.
  if (text::TrimSpaceView(file.Path).empty()) return Invalid("file.path", "path is required");
  return {};
}

errors::Status ValidateFinding(const Finding& finding) {
  // Only emptiness counts here: a path of blanks is accepted for findings.
  if (finding.Path.empty()) return Invalid("finding.path", "path is required");
  if (finding.RuleID.empty()) return Invalid("finding.rule_id", "rule_id is required");
  if (finding.Category.empty()) return Invalid("finding.category", "category is required");
  if (finding.Severity.empty()) return Invalid("finding.severity", "severity is required");
  if (!KnownSeverity(finding.Severity)) {
    return Invalid("finding.severity", "severity must be low|medium|high|critical");
  }
  if (finding.Title.empty()) return Invalid("finding.title", "title is required");
  if (finding.Message.empty()) return Invalid("finding.message", "message is required");
  if (finding.Evidence.empty()) return Invalid("finding.evidence", "evidence is required");
  if (finding.StartLine < 0 || finding.EndLine < 0) {
    return Invalid("finding.line", "line numbers must be non-negative");
  }
  // An end line of 0 means no end was given: start 5 with end 0 passes, start 5 with end 3 fails.
  if (finding.EndLine > 0 && finding.EndLine < finding.StartLine) {
    return Invalid("finding.line", "start_line must be <= end_line");
  }
  if (finding.Confidence < 0 || finding.Confidence > 1) {
    return Invalid("finding.confidence", "confidence must be between 0 and 1");
  }
  return {};
}

errors::Status Validate(const FindingsBundle& bundle) {
  // An empty version is accepted; any other must match exactly, so "V1" fails.
  if (!bundle.Version.empty() && bundle.Version != kVersion) return Invalid("version", "must be v1");
  if (bundle.ReviewID.empty()) return Invalid("review_id", "review_id is required");
  for (const ReviewedFile& file : bundle.Files) {
    if (auto status = ValidateFile(file); !status) return status;
  }
  for (const Finding& finding : bundle.Findings) {
    if (auto status = ValidateFinding(finding); !status) return status;
  }
  return {};
}

}  // namespace kavenor::findings
