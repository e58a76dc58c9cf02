// Writing the bundle's JSON text: keys in record field order, empty optional
// fields left out, every other field always written.
#include <fmt/format.h>

#include <algorithm>

#include "internal/findings/findings.hpp"
#include "internal/findings/write_steps.hpp"
#include "pkg/jsontext/jsontext.hpp"
#include "pkg/parallel/parallel.hpp"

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

// Findings are encoded in blocks of this many, each into its own piece of
// text: about 200 KiB, a good size for one write.
constexpr size_t kBlockFindings = 256;
// Fewer findings than this per thread are encoded on the calling thread.
constexpr size_t kFindingsPerThread = 2048;

// The findings of one block, laid out exactly as one writer writing the
// whole bundle lays them out: the writer opens the levels the findings sit
// at and starts counting at the block's first finding.
void EncodeBlock(const FindingsBundle& bundle, size_t begin, size_t end, std::string& piece) {
  jsontext::Writer writer(/*indent=*/true);
  writer.BeginObject();
  writer.Key("findings");
  writer.BeginArray();
  writer.AddValuesWrittenElsewhere(begin);
  // The piece's buffer is reused between blocks.
  piece.clear();
  writer.text().swap(piece);
  for (size_t i = begin; i < end; ++i) WriteFinding(writer, bundle.Findings[i]);
  piece.swap(writer.text());
}

}  // namespace

errors::Status encodeBundleTo(const FindingsBundle& bundle, const std::function<errors::Status(std::string_view)>& write,
                              const BeforeEncoding& before_encoding) {
  // Refused before the first piece goes out, so a bundle JSON cannot express
  // never reaches its file.
  for (const Finding& finding : bundle.Findings) {
    if (auto status = jsontext::CheckFinite(finding.Confidence); !status) return status;
  }
  // The text leaves in pieces of bounded size, so a bundle of any size costs
  // only the memory of a few pieces.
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
  if (auto status = write(writer.text()); !status) return status;
  writer.text().clear();

  // Blocks are prepared and encoded on a few threads and written here in
  // order as they become ready, so the file receives its first findings
  // while later ones are still being worked on.
  const size_t count = bundle.Findings.size();
  const size_t blocks = (count + kBlockFindings - 1) / kBlockFindings;
  auto encoded = parallel::ProduceInOrder(
      blocks, parallel::ThreadsFor(count, kFindingsPerThread),
      [&](size_t block, std::string& piece) {
        const size_t begin = block * kBlockFindings;
        const size_t end = std::min(count, begin + kBlockFindings);
        if (before_encoding) before_encoding(begin, end);
        EncodeBlock(bundle, begin, end, piece);
      },
      [&](size_t, std::string_view piece) { return write(piece); });
  if (!encoded) return encoded;
  writer.AddValuesWrittenElsewhere(count);
  writer.EndArray();
  writer.EndObject();
  return write(writer.text());
}

errors::Status EncodeBundleTo(const FindingsBundle& bundle, const std::function<errors::Status(std::string_view)>& write) {
  return encodeBundleTo(bundle, write, nullptr);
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
