// The findings bundle: the one record every review produces and every report
// and code-host adapter reads, its JSON file, validation, normalisation and
// the deterministic fingerprint of a finding.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/errors.hpp"

namespace kavenor::findings {

// Where the bundle lives when no path is given, relative to the working
// directory.
inline constexpr std::string_view kDefaultPath = ".artifacts/kavenor/findings.json";
// The only bundle version; an empty version is read and written as this.
inline constexpr std::string_view kVersion = "v1";

struct Finding {
  std::string ID;        // fingerprint, set when the bundle is written
  std::string ReviewID;
  std::string RuleID;    // "<category>.<slug>"
  std::string Category;
  std::string Severity;  // "low", "medium", "high" or "critical"
  double Confidence = 0;
  std::string Path;
  int64_t StartLine = 0;
  int64_t EndLine = 0;   // inclusive; 0 means not given
  std::string Title;
  std::string Message;
  std::string Evidence;
  std::string Suggestion;  // left out of the file when empty
  bool Blocking = false;
  std::string Provider;

  friend bool operator==(const Finding&, const Finding&) = default;
};

struct ReviewedFile {
  std::string Path;    // the new path, or the old one when there is none
  std::string Status;  // "added", "modified", "deleted", "renamed"; may be empty

  friend bool operator==(const ReviewedFile&, const ReviewedFile&) = default;
};

struct FindingsBundle {
  std::string Version;
  std::string ReviewID;
  std::string BaseSHA;
  std::string HeadSHA;
  std::string Language;
  std::vector<std::string> ReviewChecks;
  std::vector<std::string> ChangeSummary;
  std::vector<ReviewedFile> Files;
  std::vector<Finding> Findings;

  friend bool operator==(const FindingsBundle&, const FindingsBundle&) = default;
};

// The error Validate returns; its text is "<Field>: <Msg>".
class ValidationError final : public errors::Node {
 public:
  ValidationError(std::string field, std::string msg) : Field(std::move(field)), Msg(std::move(msg)) {}
  std::string Message() const override { return Field + ": " + Msg; }

  std::string Field;  // dotted name of the failing item, e.g. "finding.severity"
  std::string Msg;
};

// Who chose an output path. kavenor's default paths lie in the repository
// under review, where a committed symlink could send the write anywhere, so
// they are written without following a symlink out of the working directory
// (files::WriteFileInWorkDir);
// a path the user names is the user's choice and is written through as
// given (--out /dev/stdout). An empty path is always the default one.
enum class OutputPath { kGiven, kDefault };

// Normalises the findings of bundle in place (ids, review ids, severities),
// validates and writes the file (mode 0644 less the umask, replacing it
// whole), creating its folder first. Nothing is written when validation
// fails. An empty path means kDefaultPath; an empty version is written as
// kVersion.
[[nodiscard]] errors::Status WriteBundle(std::string_view path, std::string_view repo, FindingsBundle& bundle,
                                         OutputPath chosen = OutputPath::kGiven);

// Largest bundle file ReadBundle accepts. Bundles come from outside, and the
// decoded document takes several times the file's size in memory; 100,000
// findings make a file of about 76 MiB.
inline constexpr size_t kMaxBundleBytes = size_t{256} << 20;

// Reads, decodes and validates a bundle file without normalising it. An
// empty path means kDefaultPath. A file larger than kMaxBundleBytes fails
// with "read PATH: file is larger than N bytes".
errors::Result<FindingsBundle> ReadBundle(std::string_view path);

// Writes any text artifact byte for byte (mode 0644 less the umask),
// creating its folder.
[[nodiscard]] errors::Status WriteStringBundle(std::string_view path, std::string_view text,
                                               OutputPath chosen = OutputPath::kGiven);

// Creates the parent folder of a file path and its missing parents (0755);
// nothing for a bare file name.
errors::Status EnsurePath(std::string_view path);

// Checks the bundle and stops at the first failure with a ValidationError.
errors::Status Validate(const FindingsBundle& bundle);

// Per finding: an empty review id takes the bundle's, the severity is
// trimmed and lower-cased, and the id becomes the fingerprint.
void Normalize(FindingsBundle& bundle, std::string_view repo);

// SHA-256 (hex) of the compact JSON payload identifying the finding: repo,
// review id, head commit, normalised path and message, lines, rule id and
// the SHA-256 of the evidence.
std::string Fingerprint(std::string_view repo, std::string_view head_sha, const Finding& finding);

// Appends the compact JSON text whose SHA-256 is the fingerprint.
void AppendFingerprintPayload(std::string& out, std::string_view repo, std::string_view head_sha,
                              const Finding& finding);

// Appends a text that is equal for two findings exactly when their
// fingerprints for one repository and head commit are (up to a SHA-256
// collision). Telling duplicates apart by it costs no digest and no JSON.
void AppendFingerprintIdentity(std::string& out, const Finding& finding);

// A fallback overview of a change from its file paths alone: at most eight
// sentences, one per kind of file touched.
std::vector<std::string> SemanticChangeSummary(const std::vector<ReviewedFile>& files);

// The bundle's file text (two-space indentation, no trailing newline), with
// an empty version written as kVersion. Fails only for a confidence that JSON
// cannot express (NaN or infinite).
errors::Result<std::string> EncodeBundle(const FindingsBundle& bundle);

// EncodeBundle's text handed to write in consecutive pieces of bounded size,
// for writers that need not hold the whole text. A confidence JSON cannot
// express fails before the first piece; otherwise the first failure of write
// is returned.
errors::Status EncodeBundleTo(const FindingsBundle& bundle, const std::function<errors::Status(std::string_view)>& write);

// Decodes bundle text: keys without regard to case, unknown keys ignored,
// null or missing keys leave fields empty. Neither validates nor applies the
// default version.
errors::Result<FindingsBundle> DecodeBundle(std::string_view text);

}  // namespace kavenor::findings
