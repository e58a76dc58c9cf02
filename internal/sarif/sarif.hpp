// SARIF 2.1.0 log with one run, built from a findings bundle; the report of
// the `sarif` command and of the "sarif" publish mode. Pure conversions:
// writing the file is the caller's business.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/findings/findings.hpp"
#include "pkg/errors/errors.hpp"

namespace kavenor::sarif {

inline constexpr std::string_view kSARIFVersion = "2.1.0";
inline constexpr std::string_view kSchemaURI =
    "https://schemastore.azurewebsites.net/schemas/json/sarif-2.1.0-rtm.5.json";
inline constexpr std::string_view kDriverName = "Kavenor";
// The report format's own version, independent of the program's.
inline constexpr std::string_view kDriverVersion = "0.1.0";
inline constexpr std::string_view kFingerprintKey = "kavenorFingerprint";

// In the comments below, "omitted when empty" means the key is left out for
// an empty text, a zero number, false or an empty list.

struct Message {
  std::string Text;  // always written
};

struct RuleProperties {
  std::string Category;  // omitted when empty
};

struct Rule {
  std::string ID;
  std::string Name;  // omitted when empty
  Message ShortDescription;
  RuleProperties Properties;
};

struct ToolDriver {
  std::string Name;
  std::string Version;
  std::string InformationURI;
  std::vector<Rule> Rules;  // omitted when empty
};

struct Tool {
  ToolDriver Driver;
};

struct ArtifactLocation {
  std::string URI;  // the path as a relative URI reference (ArtifactURI)
};

// SARIF lines are 1-based: a region needs a start line, and an absent end
// line means the region ends on its start line.
struct Region {
  int64_t StartLine = 0;
  int64_t EndLine = 0;  // omitted when zero
};

struct PhysicalLocation {
  sarif::ArtifactLocation ArtifactLocation;
  std::optional<sarif::Region> Region;  // absent for a finding without a line
};

struct Location {
  sarif::PhysicalLocation PhysicalLocation;
};

struct ResultProperties {
  std::string Category;  // omitted when empty
  double Confidence = 0;  // omitted when zero
  bool Blocking = false;  // omitted when false
};

struct Result {
  std::string RuleID;
  std::string Level;  // "error", "warning" or "note"
  sarif::Message Message;
  std::vector<Location> Locations;
  std::map<std::string, std::string> PartialFingerprints;
  ResultProperties Properties;
};

struct Run {
  sarif::Tool Tool;
  std::vector<Result> Results;  // "[]" when there is no finding
};

struct Report {
  std::string Version;
  std::string Schema;  // written as "$schema"
  std::vector<Run> Runs;
};

Report ToReport(const findings::FindingsBundle& bundle);

// A repository path as a relative URI reference: every byte but letters,
// digits, "-._~", the sub-delims "!$&'()*+,;=", ":", "@" and "/" becomes
// %XX ("include dir/zlib \u00fc.h" gives "include%20dir/zlib%20%C3%BC.h"),
// and so does a ":" before the first "/", which would read as a scheme.
std::string ArtifactURI(std::string_view path);

// The report of ToReport as JSON (two-space indentation, no trailing
// newline). Fails only for a confidence JSON cannot express (NaN, infinite).
errors::Result<std::string> ToJSON(const findings::FindingsBundle& bundle);

}  // namespace kavenor::sarif
