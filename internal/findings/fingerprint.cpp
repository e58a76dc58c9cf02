#include "internal/findings/findings.hpp"
#include "pkg/digest/digest.hpp"
#include "pkg/jsontext/jsontext.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::findings {

std::string Fingerprint(std::string_view repo, std::string_view head_sha, const Finding& finding) {
  // Every member is always present and in this order; changing either
  // changes every fingerprint ever published.
  // Path and message are lower-cased first, then trimmed.
  const std::string path = text::ToLower(finding.Path);
  const std::string message = text::ToLower(finding.Message);
  jsontext::Writer payload(/*indent=*/false);
  payload.text().reserve(256 + repo.size() + finding.ReviewID.size() + head_sha.size() + path.size() +
                         finding.RuleID.size() + message.size());
  payload.BeginObject();
  payload.Key("platform");
  payload.String("kavenor");
  payload.Key("repo");
  payload.String(repo);
  payload.Key("review_id");
  payload.String(finding.ReviewID);
  payload.Key("head_sha");
  payload.String(head_sha);
  payload.Key("path");
  payload.String(text::TrimSpaceView(path));
  payload.Key("line_start");
  payload.Int(finding.StartLine);
  payload.Key("line_end");
  payload.Int(finding.EndLine);
  payload.Key("rule_id");
  payload.String(finding.RuleID);
  payload.Key("message_norm");
  payload.String(text::TrimSpaceView(message));
  payload.Key("evidence");
  payload.String(digest::Sha256Hex(finding.Evidence));
  payload.EndObject();
  return digest::Sha256Hex(payload.text());
}

void Normalize(FindingsBundle& bundle, std::string_view repo) {
  for (Finding& finding : bundle.Findings) {
    if (finding.ReviewID.empty()) finding.ReviewID = bundle.ReviewID;
    finding.Severity = text::ToLower(text::TrimSpaceView(finding.Severity));
    finding.ID = Fingerprint(repo, bundle.HeadSHA, finding);
  }
}

}  // namespace kavenor::findings
