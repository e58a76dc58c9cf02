/*
 * Turns a findings bundle into a SARIF log in two stages. ToReport first builds plain structs: one
 * run whose rules are gathered from the findings and whose results follow the bundle's order.
 * encode then checks the confidences and walks those structs with nested write functions to
 * produce the JSON text. The write functions decide which empty values are left out, so the
 * structs may hold empty texts and zeros freely.
 */
#include "internal/sarif/sarif.hpp"

#include "internal/policy/policy.hpp"
#include "pkg/jsontext/jsontext.hpp"

#ifndef KAVENOR_INFORMATION_URI
#error "KAVENOR_INFORMATION_URI must be set by the build"
#endif

namespace kavenor::sarif {
namespace {

using findings::Finding;
using findings::FindingsBundle;

// Compared exactly: a severity in capitals or with blanks is only a note.
std::string sarifLevel(std::string_view severity) {
  // A severity the policy does not know counts as rank 0. The thresholds are looked up by name, so
  // anything ranked above "high" is an error too; the policy must know both "high" and "medium",
  // since their ranks are dereferenced unchecked.
  const int rank = policy::Rank(severity).value_or(0);
  if (rank >= *policy::Rank("high")) return "error";
  if (rank == *policy::Rank("medium")) return "warning";
  return "note";
}

// One rule per rule id, described by the first finding that carries it,
// listed by id.
std::vector<Rule> buildRules(const std::vector<Finding>& all) {
  // The keys are views into the findings and the values point at them, so the vector must stay
  // unchanged until the rules have been copied out.
  std::map<std::string_view, const Finding*> first;
  // emplace leaves an existing entry alone: two findings for "R1" titled "A" and "B" give one rule
  // titled "A".
  for (const Finding& finding : all) first.emplace(finding.RuleID, &finding);
  std::vector<Rule> rules;
  rules.reserve(first.size());
  for (const auto& [id, finding] : first) {
    rules.push_back({finding->RuleID, finding->RuleID, {finding->Title}, {finding->Category}});
  }
  return rules;
}

// A region without a valid start line would make the whole log invalid, so
// a finding without one points at its file only.
std::optional<Region> regionOf(const Finding& finding) {
  if (finding.StartLine <= 0) return std::nullopt;
  // Zero stands for no end line. Start 12 with end -1 becomes {12, 0}, and writeLocation then
  // leaves endLine out.
  return Region{finding.StartLine, finding.EndLine > 0 ? finding.EndLine : 0};
}

bool KeptInURI(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The percent sign is not in the list, so one in a file name becomes %25 and cannot be read as
  // the start of an escape.
  return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

Result resultOf(const Finding& finding) {
  Result result;
  result.RuleID = finding.RuleID;
  result.Level = sarifLevel(finding.Severity);
  result.Message.Text = finding.Message;
  result.Locations.push_back({{{ArtifactURI(finding.Path)}, regionOf(finding)}});
  // SARIF readers use partial fingerprints to match a result between logs, so changing how finding
  // IDs are made would make old findings look new.
  result.PartialFingerprints.emplace(kFingerprintKey, finding.ID);
  result.Properties = {finding.Category, finding.Confidence, finding.Blocking};
  return result;
}

// Like the other write functions here, this one emits exactly one complete object; the caller must
// have just written a key or be inside an array.
void writeMessage(jsontext::Writer& w, const Message& message) {
  w.BeginObject();
  w.StringField("text", message.Text);
  w.EndObject();
}

void writeRule(jsontext::Writer& w, const Rule& rule) {
  w.BeginObject();
  w.StringField("id", rule.ID);
  if (!rule.Name.empty()) w.StringField("name", rule.Name);
  w.Key("shortDescription");
  writeMessage(w, rule.ShortDescription);
  // The properties object is written even when it has no category, and then it is empty.
  w.Key("properties");
  w.BeginObject();
  if (!rule.Properties.Category.empty()) w.StringField("category", rule.Properties.Category);
  w.EndObject();
  w.EndObject();
}

void writeTool(jsontext::Writer& w, const Tool& tool) {
  w.BeginObject();
  w.Key("driver");
  w.BeginObject();
  w.StringField("name", tool.Driver.Name);
  w.StringField("version", tool.Driver.Version);
  w.StringField("informationUri", tool.Driver.InformationURI);
  if (!tool.Driver.Rules.empty()) {
    w.Key("rules");
    w.BeginArray();
    for (const Rule& rule : tool.Driver.Rules) writeRule(w, rule);
    w.EndArray();
  }
  w.EndObject();
  w.EndObject();
}

void writeLocation(jsontext::Writer& w, const Location& location) {
  const PhysicalLocation& physical = location.PhysicalLocation;
  w.BeginObject();
  w.Key("physicalLocation");
  w.BeginObject();
  w.Key("artifactLocation");
  w.BeginObject();
  w.StringField("uri", physical.ArtifactLocation.URI);
  w.EndObject();
  if (physical.Region) {
    w.Key("region");
    w.BeginObject();
    w.IntField("startLine", physical.Region->StartLine);
    // Checked apart from the region, which may have a start line only.
    if (physical.Region->EndLine != 0) w.IntField("endLine", physical.Region->EndLine);
    w.EndObject();
  }
  w.EndObject();
  w.EndObject();
}

void writeResult(jsontext::Writer& w, const Result& result) {
  w.BeginObject();
  w.StringField("ruleId", result.RuleID);
  w.StringField("level", result.Level);
  w.Key("message");
  writeMessage(w, result.Message);
  w.Key("locations");
  w.BeginArray();
  for (const Location& location : result.Locations) writeLocation(w, location);
  w.EndArray();
  w.Key("partialFingerprints");
  w.BeginObject();
  // The map iterates in key order, so the same report gives the same text.
  for (const auto& [key, value] : result.PartialFingerprints) w.StringField(key, value);
  w.EndObject();
  w.Key("properties");
  w.BeginObject();
  if (!result.Properties.Category.empty()) w.StringField("category", result.Properties.Category);
  if (result.Properties.Confidence != 0) w.FloatField("confidence", result.Properties.Confidence);
  if (result.Properties.Blocking) w.BoolField("blocking", true);
  w.EndObject();
  w.EndObject();
}

errors::Result<std::string> encode(const Report& report) {
  for (const Run& run : report.Runs) {
    for (const Result& result : run.Results) {
      // Checked before any writing starts, so a NaN or infinite confidence yields an error and no
      // partial log.
      if (auto status = jsontext::CheckFinite(result.Properties.Confidence); !status) {
        return errors::Fail(status.error());
      }
    }
  }
  jsontext::Writer w(/*indent=*/true);
  w.BeginObject();
  w.StringField("version", report.Version);
  w.StringField("$schema", report.Schema);
  w.Key("runs");
  w.BeginArray();
  for (const Run& run : report.Runs) {
    w.BeginObject();
    w.Key("tool");
    writeTool(w, run.Tool);
    w.Key("results");
    w.BeginArray();
    for (const Result& result : run.Results) writeResult(w, result);
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.Take();
}

}  // namespace

std::string ArtifactURI(std::string_view path) {
  // A colon before the first "/" would read as a scheme ("c:x.go"), so
  // that one is encoded too.
  const size_t first_slash = path.find('/');
  std::string uri;
  uri.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    // Without a slash first_slash is npos, the largest size_t, so every colon is encoded: "c:x.go"
    // becomes "c%3Ax.go", while "a/b:c" is unchanged.
    if (KeptInURI(c) && !(c == ':' && i < first_slash)) {
      uri.push_back(static_cast<char>(c));
    } else {
      constexpr std::string_view kHex = "0123456789ABCDEF";
      uri.push_back('%');
      // The shift needs the unsigned value, as a negative char would index outside kHex. A blank,
      // 0x20, gives "2" and then "0", and a two-byte UTF-8 character gives two escapes.
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 0xF]);
    }
  }
  return uri;
}

Report ToReport(const FindingsBundle& bundle) {
  Run run;
  // Rules and results come from the same findings, so every result's rule id has its rule in the
  // driver. A bundle without findings still gives one run, with an empty result list.
  run.Tool.Driver = {std::string(kDriverName), std::string(kDriverVersion), KAVENOR_INFORMATION_URI,
                     buildRules(bundle.Findings)};
  run.Results.reserve(bundle.Findings.size());
  for (const Finding& finding : bundle.Findings) run.Results.push_back(resultOf(finding));
  Report report{std::string(kSARIFVersion), std::string(kSchemaURI), {}};
  report.Runs.push_back(std::move(run));
  return report;
}

errors::Result<std::string> ToJSON(const FindingsBundle& bundle) { return encode(ToReport(bundle)); }

}  // namespace kavenor::sarif
