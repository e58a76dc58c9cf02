/*
 * Turns one chunk of a change into the JSON text an agent reads, and the agent's JSON answer back
 * into typed values. Encoding writes straight into a writer in a fixed key order and has no
 * failure to report. Decoding parses the text, insists on an object at the top, then reads the
 * summary and the findings one by one. The first error ends it, so a caller gets a complete output
 * or an error, not a part of one.
 */
#include "internal/reviewer/chunk.hpp"

#include "pkg/jsontext/jsontext.hpp"

namespace kavenor::reviewer {
namespace {

// Appends one object to an array the caller has already opened. The spans array is written even
// when there are none, so the key is present as [].
void WriteFile(jsontext::Writer& out, const ChunkFile& file) {
  out.BeginObject();
  out.StringField("path", file.Path);
  out.StringField("signature", file.Signature);
  out.StringField("snippet", file.Snippet);
  out.Key("spans");
  out.BeginArray();
  for (const ChunkSpan& span : file.Spans) {
    out.BeginObject();
    out.IntField("start", span.Start);
    out.IntField("end", span.End);
    out.EndObject();
  }
  out.EndArray();
  out.EndObject();
}

errors::Result<ChunkFinding> DecodeFinding(const nlohmann::json& value) {
  ChunkFinding finding;
  // Must come before the object check, which would reject null. A null finding becomes one with
  // default fields.
  if (value.is_null()) return finding;
  if (!value.is_object()) return errors::Fail(jsontext::CannotDecode(value, "findings", "reviewer.ChunkFinding"));
  const jsontext::ObjectReader reader(value);
  // The readers run in the order listed, each filling its field. All of them run even if an early
  // one fails, and the loop below then reports the first failure in this order.
  const errors::Status fields[] = {
      reader.String("rule_id", finding.RuleID),
      reader.String("category", finding.Category),
      reader.String("severity", finding.Severity),
      reader.Float64("confidence", finding.Confidence),
      reader.String("path", finding.Path),
      reader.Int64("start_line", finding.StartLine),
      reader.Int64("end_line", finding.EndLine),
      reader.String("title", finding.Title),
      reader.String("message", finding.Message),
      reader.String("evidence", finding.Evidence),
      reader.String("suggestion", finding.Suggestion),
  };
  for (const errors::Status& status : fields) {
    if (!status) return errors::Fail(status.error());
  }
  return finding;
}

}  // namespace

std::string EncodeChunkInput(const ChunkInput& input) {
  jsontext::Writer out(/*indent=*/false);
  out.BeginObject();
  out.StringField("review_id", input.ReviewID);
  out.StringField("repo", input.Repo);
  out.StringField("base_sha", input.BaseSHA);
  out.StringField("head_sha", input.HeadSHA);
  out.IntField("chunk_index", input.ChunkIndex);
  out.IntField("chunk_count", input.ChunkCount);
  out.StringField("language", input.Language);
  out.Key("review_checks");
  out.Strings(input.ReviewChecks);
  out.StringField("test_summary", input.TestSummary);
  out.Key("files");
  out.BeginArray();
  for (const ChunkFile& file : input.Files) WriteFile(out, file);
  out.EndArray();
  out.EndObject();
  return out.Take();
}

errors::Result<ChunkOutput> DecodeChunkOutput(std::string_view text) {
  auto document = jsontext::Parse(text);
  if (!document) return errors::Fail(document.error());
  if (auto status = jsontext::ExpectObject(*document, "value of type reviewer.ChunkOutput"); !status) {
    return errors::Fail(status.error());
  }
  ChunkOutput output;
  const jsontext::ObjectReader reader(*document);
  if (auto status = reader.StringList("change_summary", output.ChangeSummary); !status) {
    return errors::Fail(status.error());
  }
  auto findings = reader.Array("findings", "[]reviewer.ChunkFinding");
  if (!findings) return errors::Fail(findings.error());
  // A null pointer here means the key was missing or null, which counts as no findings and is not
  // an error.
  if (*findings == nullptr) return output;
  output.Findings.reserve((*findings)->size());
  for (const nlohmann::json& element : **findings) {
    auto finding = DecodeFinding(element);
    // One malformed finding rejects the whole answer, including the findings already decoded.
    if (!finding) return errors::Fail(finding.error());
    output.Findings.push_back(std::move(*finding));
  }
  return output;
}

}  // namespace kavenor::reviewer
