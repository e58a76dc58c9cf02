/*
 * Turns a findings bundle into report records and then into JSON text. Convert filters the
 * findings, translates their severities and computes the fingerprints; ToJSON runs Convert itself
 * and feeds the records to one writer, so both entry points agree on what is included. Nothing is
 * kept between calls.
 */
#include "internal/codequality/codequality.hpp"

#include "internal/policy/policy.hpp"
#include "pkg/jsontext/jsontext.hpp"

namespace kavenor::codequality {
namespace {

// The three tiers in GitLab's own words, compared exactly.
std::string mapSeverity(std::string_view severity) {
  // A severity without a rank counts as 0 and falls through to "minor", which is where "High" with
  // a capital ends.
  const int rank = policy::Rank(severity).value_or(0);
  if (rank >= *policy::Rank("high")) return "critical";
  if (rank == *policy::Rank("medium")) return "major";
  return "minor";
}

void writeFinding(jsontext::Writer& w, const Finding& finding) {
  w.BeginObject();
  w.StringField("description", finding.Description);
  w.StringField("check_name", finding.CheckName);
  w.StringField("severity", finding.Severity);
  w.StringField("fingerprint", finding.Fingerprint);
  w.Key("location");
  w.BeginObject();
  w.StringField("path", finding.Location.Path);
  w.IntField("start_line", finding.Location.StartLine);
  w.IntField("end_line", finding.Location.EndLine);
  w.Key("lines");
  w.BeginObject();
  w.IntField("begin", finding.Location.Lines.Begin);
  w.EndObject();
  w.EndObject();
  w.EndObject();
}

}  // namespace

std::vector<Finding> Convert(std::string_view repo, const findings::FindingsBundle& bundle) {
  std::vector<Finding> converted;
  for (const findings::Finding& finding : bundle.Findings) {
    // An exact match, so "Maintainability" is left out just like "security".
    if (finding.Category != "maintainability") continue;
    converted.push_back({"[" + finding.Category + "] " + finding.Message, finding.RuleID,
                         mapSeverity(finding.Severity), findings::Fingerprint(repo, bundle.HeadSHA, finding),
                         {finding.Path, finding.StartLine, finding.EndLine, {finding.StartLine}}});
  }
  return converted;
}

errors::Result<std::string> ToJSON(std::string_view repo, const findings::FindingsBundle& bundle) {
  jsontext::Writer w(/*indent=*/true);
  w.BeginArray();
  for (const Finding& finding : Convert(repo, bundle)) writeFinding(w, finding);
  w.EndArray();
  return w.Take();
}

}  // namespace kavenor::codequality
