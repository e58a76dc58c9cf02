// Extraction and schema check of an agent answer of about 1 MB holding
// 5,000 findings, set against parsing the same JSON with nlohmann alone.
// The answer arrives the way agents like to send it: a line of prose, then
// the object inside a code fence.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/reviewer/agent_contract.hpp"
#include "bench/common/timing.hpp"
#include "pkg/jsontext/jsontext.hpp"
#include "pkg/runtime/structuredagent/internal.hpp"

namespace {

namespace sa = kavenor::structuredagent;
using kavenor::bench::BestOf;
using kavenor::bench::Die;

// Bound by the cap that main checks: many more findings, or longer ones, and the answer no longer
// fits.
constexpr int kFindings = 5000;
constexpr int kRounds = 15;

// Compact, so that 5,000 of them fit the wrapper's
// 1 MiB cap on an answer, with escapes and non-ASCII text so the string
// scanners meet them.
std::string MakeAnswer() {
  const char* severities[] = {"low", "medium", "high", "critical"};
  const char* categories[] = {"security", "correctness", "reliability", "performance",
                              "maintainability", "testing", "style"};
  // The braces in "{input}" stand inside a string, so an extractor that merely counted braces
  // without tracking strings would be tested here.
  std::string object = "{\n  \"change_summary\": [\"Adds request caching\", \"Tightens {input} checks\"],\n";
  object += "  \"findings\": [\n";
  for (int i = 0; i < kFindings; ++i) {
    const char* category = categories[i % 7];
    object += fmt::format(
        "{{\"rule_id\":\"{0}.nil\",\"category\":\"{0}\",\"severity\":\"{2}\",\"confidence\":0.{3:02},"
        "\"path\":\"f{4}.go\",\"start_line\":{5},\"end_line\":{6},\"title\":\"N{1}\","
        "\"message\":\"\\\"c\\\" nil«»\",\"evidence\":\"c[k]\\n\\tv\"{7}}}{8}",
        category, i, severities[i % 4], i % 100, i % 50, i % 300 + 1, i % 300 + 3,
        i % 3 == 0 ? ",\"suggestion\":\"Check.\"" : "", i + 1 < kFindings ? "," : "");
  }
  object += "  ]\n}";
  return "Here is the review of the chunk.\n```json\n" + object + "\n```\n";
}

}  // namespace

int main() {
  const std::string answer = MakeAnswer();
  // Prepared once, outside the timings, and used by both validation measurements below.
  auto schema = sa::validateSchemaDefinition(kavenor::reviewer::kChunkOutputSchema, "output");
  if (!schema) Die(schema.error().Text());
  auto object = sa::extractOutputJSON(answer);
  if (!object) Die(object.error().Text());
  // An own copy of the bare object, so the parse timings below include neither the prose nor the
  // search for the fence.
  const std::string object_text(*object);
  if (answer.size() > static_cast<size_t>(sa::kDefaultMaxAccumulatedOutputBytes)) {
    Die(fmt::format("answer of {} bytes is over the wrapper's cap", answer.size()));
  }

  size_t members = 0;
  // The count is kept from the timed parse, so the check after it shows that the parse saw all
  // 5,000 findings.
  const double nlohmann_ms = BestOf(kRounds, [&] { members = nlohmann::json::parse(object_text)["findings"].size(); });
  if (members != kFindings) Die("unexpected finding count");
  const double extract_ms = BestOf(kRounds, [&] {
    if (!sa::extractOutputJSON(answer)) Die("extract");
  });
  const double parse_ms = BestOf(kRounds, [&] {
    if (!kavenor::jsontext::Parse(object_text)) Die("parse");
  });
  // Parsed ahead so that the next timing covers the schema check alone.
  const nlohmann::json document = nlohmann::json::parse(object_text);
  const double valijson_ms = BestOf(kRounds, [&] {
    auto violations = schema->Violations(document);
    // Two ways to fail: the check itself could not be done, or it ran and found violations.
    if (!violations || !violations->empty()) Die("violations");
  });
  // Starts from the whole answer, fence and prose included, so this is the figure to set against
  // nlohmann: 30 ms against 10 ms prints 3.00x.
  const double total_ms = BestOf(kRounds, [&] {
    auto checked = sa::extractAndValidateOutputJSON(*schema, answer);
    if (!checked) Die(checked.error().Text());
  });

  std::printf("answer: %d findings, %zu bytes (object %zu bytes)\n", kFindings, answer.size(), object_text.size());
  std::printf("nlohmann::json::parse alone            %7.2f ms\n", nlohmann_ms);
  std::printf("  extractOutputJSON                    %7.2f ms\n", extract_ms);
  std::printf("  jsontext::Parse (bounded)            %7.2f ms\n", parse_ms);
  std::printf("  valijson on the parsed document      %7.2f ms\n", valijson_ms);
  std::printf("extractAndValidateOutputJSON           %7.2f ms  %.2fx of nlohmann alone\n", total_ms,
              total_ms / nlohmann_ms);
  return 0;
}
