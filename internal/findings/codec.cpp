// Writing the bundle's JSON text: keys in record field order, empty optional
// fields left out, every other field always written.
#include <fmt/format.h>

#include "internal/findings/findings.hpp"
#include "pkg/jsontext/jsontext.hpp"

namespace kavenor::findings {
namespace {

void WriteStringList(jsontext::Writer& writer, std::string_view key, const std::vector<std::string>& list) {
  if (list.empty()) return;
  writer.Key(key);
  writer.BeginArray();
  for (const std::string& item : list) writer.String(item);
  writer.EndArray();
}

void WriteFinding(jsontext::Writer& writer, const Finding& finding) {
  writer.BeginObject();
  writer.Key("id");
  writer.String(finding.ID);
  writer.Key("review_id");
  writer.String(finding.ReviewID);
  writer.Key("rule_id");
  writer.String(finding.RuleID);
  writer.Key("category");
  writer.String(finding.Category);
  writer.Key("severity");
  writer.String(finding.Severity);
  writer.Key("confidence");
  writer.Float(finding.Confidence);
  writer.Key("path");
  writer.String(finding.Path);
  writer.Key("start_line");
  writer.Int(finding.StartLine);
  writer.Key("end_line");
  writer.Int(finding.EndLine);
  writer.Key("title");
  writer.String(finding.Title);
  writer.Key("message");
  writer.String(finding.Message);
  writer.Key("evidence");
  writer.String(finding.Evidence);
  if (!finding.Suggestion.empty()) {
    writer.Key("suggestion");
    writer.String(finding.Suggestion);
  }
  writer.Key("blocking");
  writer.Bool(finding.Blocking);
  writer.Key("provider");
  writer.String(finding.Provider);
  writer.EndObject();
}

}  // namespace

errors::Status EncodeBundleTo(const FindingsBundle& bundle, const std::function<errors::Status(std::string_view)>& write) {
  // Refused before the first piece goes out, so a bundle JSON cannot express
  // never reaches its file.
  for (const Finding& finding : bundle.Findings) {
    if (auto status = jsontext::CheckFinite(finding.Confidence); !status) return status;
  }
  // The text leaves in pieces of about this size through one buffer that is
  // reused, so a bundle of any size costs only the buffer's memory.
  constexpr size_t kPieceBytes = size_t{256} << 10;
  jsontext::Writer writer(/*indent=*/true);
  writer.text().reserve(kPieceBytes + 8192);
  const auto flush_full = [&]() -> errors::Status {
    if (writer.text().size() < kPieceBytes) return {};
    auto written = write(writer.text());
    writer.text().clear();
    return written;
  };

  writer.BeginObject();
  writer.Key("version");
  writer.String(bundle.Version.empty() ? kVersion : std::string_view(bundle.Version));
  writer.Key("review_id");
  writer.String(bundle.ReviewID);
  writer.Key("base_sha");
  writer.String(bundle.BaseSHA);
  writer.Key("head_sha");
  writer.String(bundle.HeadSHA);
  if (!bundle.Language.empty()) {
    writer.Key("language");
    writer.String(bundle.Language);
  }
  WriteStringList(writer, "review_checks", bundle.ReviewChecks);
  WriteStringList(writer, "change_summary", bundle.ChangeSummary);
  if (!bundle.Files.empty()) {
    writer.Key("files");
    writer.BeginArray();
    for (const ReviewedFile& file : bundle.Files) {
      writer.BeginObject();
      writer.Key("path");
      writer.String(file.Path);
      if (!file.Status.empty()) {
        writer.Key("status");
        writer.String(file.Status);
      }
      writer.EndObject();
      if (auto status = flush_full(); !status) return status;
    }
    writer.EndArray();
  }
  writer.Key("findings");
  writer.BeginArray();
  for (const Finding& finding : bundle.Findings) {
    WriteFinding(writer, finding);
    if (auto status = flush_full(); !status) return status;
  }
  writer.EndArray();
  writer.EndObject();
  return write(writer.text());
}

errors::Result<std::string> EncodeBundle(const FindingsBundle& bundle) {
  std::string text;
  auto encoded = EncodeBundleTo(bundle, [&](std::string_view piece) {
    text.append(piece);
    return errors::Status();
  });
  if (!encoded) return errors::Fail(encoded.error());
  return text;
}

}  // namespace kavenor::findings
