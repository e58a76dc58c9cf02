// JSON Schema checks on valijson.
//
// Types are checked strictly: "integer" admits only numbers written without
// a fraction or an exponent, so 3.0 and 3e0 fail it. The record reader that
// later decodes the answer (jsontext::ObjectReader::Int64) applies the same
// rule, so every answer that passes the check also decodes, and an answer
// with "start_line": 3.0 is a schema failure the agent is asked to mend
// rather than a decoding error that ends the review. Whole numbers beyond
// the signed 64-bit range do not decode either and are read as fractions.
#include <algorithm>
#include <exception>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

#include "pkg/jsontext/jsontext.hpp"
#include "pkg/runtime/structuredagent/internal.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::structuredagent {
namespace {

std::string JoinContext(const std::vector<std::string>& context) {
  std::string path;
  for (const std::string& piece : context) path += piece;
  return path;
}

// The parser keeps numbers between 2^63 and 2^64 as unsigned integers, which
// valijson would accept as "integer" although no int64 field can hold them.
void DemoteUnrepresentableIntegers(nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::array:
      for (nlohmann::json& member : value) DemoteUnrepresentableIntegers(member);
      break;
    case nlohmann::json::value_t::number_unsigned:
      if (value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        value = static_cast<double>(value.get<uint64_t>());
      }
      break;
    default:
      break;
  }
}

}  // namespace

errors::Result<JSONSchema> JSONSchema::Compile(std::string_view text) {
  auto document = jsontext::Parse(text);
  if (!document) return errors::Fail(document.error());
  try {
    auto schema = std::make_shared<valijson::Schema>();
    // No document fetcher: a reference to another document cannot be
    // resolved and fails here instead of reaching out anywhere.
    valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
    parser.populateSchema(valijson::adapters::NlohmannJsonAdapter(*document), *schema);
    return JSONSchema(std::move(schema));
  } catch (const std::exception& e) {
    return errors::Fail(errors::New(e.what()));
  }
}

errors::Result<std::vector<std::string>> JSONSchema::Violations(const nlohmann::json& document) const {
  try {
    valijson::Validator validator(valijson::Validator::kStrongTypes);
    valijson::ValidationResults results;
    validator.validate(*schema_, valijson::adapters::NlohmannJsonAdapter(document), &results);
    std::vector<std::string> violations;
    violations.reserve(results.numErrors());
    for (const valijson::ValidationResults::Error& error : results) {
      violations.push_back(JoinContext(error.context) + ": " + error.description);
    }
    return violations;
  } catch (const std::exception& e) {
    return errors::Fail(errors::New(e.what()));
  }
}

errors::Result<JSONSchema> validateSchemaDefinition(std::string_view schema, std::string_view label) {
  if (text::TrimSpaceView(schema).empty()) return errors::Fail(errors::Errorf("{} schema is empty", label));
  auto compiled = JSONSchema::Compile(schema);
  if (!compiled) return errors::Fail(errors::Wrap(compiled.error(), fmt::format("{} schema invalid", label)));
  return compiled;
}

errors::Status validateJSONAgainstSchema(std::string_view document, const JSONSchema& schema, std::string_view label) {
  document = text::TrimSpaceView(document);
  if (document.empty()) return errors::Fail(errors::Errorf("{} is empty", label));
  auto parsed = jsontext::Parse(document);
  if (!parsed) return errors::Fail(errors::Wrap(parsed.error(), fmt::format("validate {} schema", label)));
  DemoteUnrepresentableIntegers(*parsed);
  auto violations = schema.Violations(*parsed);
  if (!violations) return errors::Fail(errors::Wrap(violations.error(), fmt::format("validate {} schema", label)));
  if (violations->empty()) return {};
  std::sort(violations->begin(), violations->end());
  // The validator names the document's own keys, which are the agent's words.
  const std::string shown = text::EscapeNonPrintable(fmt::format("{}", fmt::join(*violations, "; ")));
  return errors::Fail(errors::Errorf("{} does not match schema: {}", label, shown));
}

errors::Status validateInputSchema(const JSONSchema& schema, std::string_view input) {
  auto checked = validateJSONAgainstSchema(input, schema, "input");
  if (!checked) return errors::Fail(errors::Join({ErrInputSchemaValidation(), checked.error()}));
  return {};
}

}  // namespace kavenor::structuredagent
