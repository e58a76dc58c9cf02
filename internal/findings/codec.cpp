// The bundle's JSON text: keys in record field order, empty optional fields
// left out, every other field always written.
#include <fmt/format.h>

#include "internal/findings/findings.hpp"
#include "pkg/jsontext/jsontext.hpp"

namespace kavenor::findings {
namespace {

using jsontext::ObjectReader;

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

errors::Status DecodeFinding(const ObjectReader& reader, Finding& finding) {
  errors::Status status;
  const auto text = [&](std::string_view key, std::string& out) {
    if (status) status = reader.String(key, out);
  };
  const auto integer = [&](std::string_view key, int64_t& out) {
    if (status) status = reader.Int64(key, out);
  };
  text("id", finding.ID);
  text("review_id", finding.ReviewID);
  text("rule_id", finding.RuleID);
  text("category", finding.Category);
  text("severity", finding.Severity);
  if (status) status = reader.Float64("confidence", finding.Confidence);
  text("path", finding.Path);
  integer("start_line", finding.StartLine);
  integer("end_line", finding.EndLine);
  text("title", finding.Title);
  text("message", finding.Message);
  text("evidence", finding.Evidence);
  text("suggestion", finding.Suggestion);
  if (status) status = reader.Bool("blocking", finding.Blocking);
  text("provider", finding.Provider);
  return status;
}

errors::Status DecodeFile(const ObjectReader& reader, ReviewedFile& file) {
  if (auto status = reader.String("path", file.Path); !status) return status;
  return reader.String("status", file.Status);
}

// A list of records: null or missing leaves it empty, a null element is an
// empty record, anything but an object is an error naming the field.
template <class Record, class Decode>
errors::Status DecodeRecords(const ObjectReader& parent, std::string_view key, std::string_view type,
                             std::vector<Record>& out, Decode decode) {
  auto array = parent.Array(key, fmt::format("[]{}", type));
  if (!array) return errors::Fail(array.error());
  const nlohmann::json* list = *array;
  if (list == nullptr) return {};
  out.clear();
  out.reserve(list->size());
  for (const nlohmann::json& element : *list) {
    Record& record = out.emplace_back();
    if (element.is_null()) continue;
    if (!element.is_object()) return errors::Fail(jsontext::CannotDecode(element, key, type));
    if (auto status = decode(ObjectReader(element), record); !status) return status;
  }
  return {};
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

errors::Result<FindingsBundle> DecodeBundle(std::string_view text) {
  auto document = jsontext::Parse(text);
  if (!document) return errors::Fail(document.error());
  if (auto status = jsontext::ExpectObject(*document, "value of type FindingsBundle"); !status) {
    return errors::Fail(status.error());
  }
  const ObjectReader reader(*document);
  FindingsBundle bundle;
  errors::Status status;
  const auto text_field = [&](std::string_view key, std::string& out) {
    if (status) status = reader.String(key, out);
  };
  text_field("version", bundle.Version);
  text_field("review_id", bundle.ReviewID);
  text_field("base_sha", bundle.BaseSHA);
  text_field("head_sha", bundle.HeadSHA);
  text_field("language", bundle.Language);
  if (status) status = reader.StringList("review_checks", bundle.ReviewChecks);
  if (status) status = reader.StringList("change_summary", bundle.ChangeSummary);
  if (status) status = DecodeRecords(reader, "files", "ReviewedFile", bundle.Files, DecodeFile);
  if (status) status = DecodeRecords(reader, "findings", "Finding", bundle.Findings, DecodeFinding);
  if (!status) return errors::Fail(status.error());
  return bundle;
}

}  // namespace kavenor::findings
