#include <charconv>

#include "internal/findings/findings.hpp"
#include "internal/findings/write_steps.hpp"
#include "pkg/digest/digest.hpp"
#include "pkg/jsontext/jsontext.hpp"
#include "pkg/parallel/parallel.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::findings {
namespace {

// Fewer fingerprints than this per thread are computed on the calling thread.
constexpr size_t kFingerprintsPerThread = 2048;

void AppendInteger(std::string& out, int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// Lower-cased first, then trimmed; scratch is reused between calls.
std::string_view LowerTrimmed(std::string& scratch, std::string_view value) {
  scratch.clear();
  text::AppendLower(scratch, value);
  return text::TrimSpaceView(scratch);
}

// The payload as compact JSON with the given text as its "evidence" member.
// Every member is always present and in this order; changing either changes
// every fingerprint ever published.
void AppendPayload(std::string& out, std::string_view repo, std::string_view head_sha, const Finding& finding,
                   std::string_view evidence) {
  thread_local std::string lowered;
  out += R"({"platform":"kavenor","repo":)";
  jsontext::AppendString(out, repo);
  out += R"(,"review_id":)";
  jsontext::AppendString(out, finding.ReviewID);
  out += R"(,"head_sha":)";
  jsontext::AppendString(out, head_sha);
  out += R"(,"path":)";
  jsontext::AppendString(out, LowerTrimmed(lowered, finding.Path));
  out += R"(,"line_start":)";
  AppendInteger(out, finding.StartLine);
  out += R"(,"line_end":)";
  AppendInteger(out, finding.EndLine);
  out += R"(,"rule_id":)";
  jsontext::AppendString(out, finding.RuleID);
  out += R"(,"message_norm":)";
  jsontext::AppendString(out, LowerTrimmed(lowered, finding.Message));
  out += R"(,"evidence":)";
  jsontext::AppendString(out, evidence);
  out += '}';
}

}  // namespace

void AppendFingerprintPayload(std::string& out, std::string_view repo, std::string_view head_sha,
                              const Finding& finding) {
  AppendPayload(out, repo, head_sha, finding, digest::Sha256Hex(finding.Evidence));
}

void AppendFingerprintIdentity(std::string& out, const Finding& finding) {
  // The fields the payload holds for a finding, each as the payload's text
  // is decided by it: JSON escaping is one-to-one on the valid UTF-8 that
  // lower-casing produces, but it writes every invalid byte as U+FFFD, so
  // review and rule id go through it; the evidence counts byte for byte, as
  // its digest does. Length prefixes keep the fields apart.
  thread_local std::string scratch;
  const auto append_field = [&out](std::string_view field) {
    const uint64_t size = field.size();
    out.append(reinterpret_cast<const char*>(&size), sizeof size);
    out.append(field);
  };
  scratch.clear();
  jsontext::AppendString(scratch, finding.ReviewID);
  append_field(scratch);
  scratch.clear();
  jsontext::AppendString(scratch, finding.RuleID);
  append_field(scratch);
  append_field(LowerTrimmed(scratch, finding.Path));
  append_field(LowerTrimmed(scratch, finding.Message));
  append_field(finding.Evidence);
  const int64_t lines[] = {finding.StartLine, finding.EndLine};
  out.append(reinterpret_cast<const char*>(lines), sizeof lines);
}

std::string Fingerprint(std::string_view repo, std::string_view head_sha, const Finding& finding) {
  thread_local std::string payload;
  payload.clear();
  AppendFingerprintPayload(payload, repo, head_sha, finding);
  return digest::Sha256Hex(payload);
}

void normalizeFields(FindingsBundle& bundle) {
  for (Finding& finding : bundle.Findings) {
    if (finding.ReviewID.empty()) finding.ReviewID = bundle.ReviewID;
    finding.Severity = text::ToLower(text::TrimSpaceView(finding.Severity));
  }
}

void setFingerprints(FindingsBundle& bundle, std::string_view repo, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) {
    Finding& finding = bundle.Findings[i];
    finding.ID = Fingerprint(repo, bundle.HeadSHA, finding);
  }
}

void setAllFingerprints(FindingsBundle& bundle, std::string_view repo) {
  // Each fingerprint depends on its own finding only.
  parallel::ForRanges(bundle.Findings.size(), parallel::ThreadsFor(bundle.Findings.size(), kFingerprintsPerThread),
                      [&](size_t begin, size_t end) { setFingerprints(bundle, repo, begin, end); });
}

void Normalize(FindingsBundle& bundle, std::string_view repo) {
  normalizeFields(bundle);
  setAllFingerprints(bundle, repo);
}

}  // namespace kavenor::findings
