/*
 * Checks the schema half of the wrapper: compiling a schema, validating a document against it, and
 * the errors both give. The later tests join this to its neighbours, comparing the integer rule
 * with the decoder's, running extraction and validation together, and checking which sentinel
 * errors a failure belongs to. In the tables, an expected text ending in ": " is only a prefix,
 * because the rest is the parser's or validator's own wording.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/jsontext/jsontext.hpp"
#include "pkg/runtime/structuredagent/internal.hpp"

namespace kavenor::structuredagent {
namespace {

// Success becomes an empty string, so an empty want in a table means that the document is valid.
std::string ErrorText(const errors::Status& status) { return status ? std::string() : status.error().Text(); }

JSONSchema MustCompile(std::string_view text) {
  auto schema = validateSchemaDefinition(text, "test");
  // EXPECT is used because ASSERT needs a function that returns void. The streamed text is
  // evaluated only on failure, so error() is not called on a compiled schema.
  EXPECT_TRUE(schema.has_value()) << schema.error().Text();
  return *schema;
}

TEST(SchemaDefinitionTest, RejectsBlankAndInvalidSchemas) {
  struct Case {
    std::string schema;
    std::string want_prefix;
  };
  // The first text is blank and the second is cut off, so neither reaches the schema parser. The
  // others are JSON but no usable schema; the $ref one fails because Compile gives the parser no
  // way to fetch another document.
  const std::vector<Case> cases = {
      {" \n ", "output schema is empty"},
      {"{\"type\": ", "output schema invalid: json: "},
      {R"({"type": 5})", "output schema invalid: "},
      {R"({"type": "strnig"})", "output schema invalid: "},
      {R"({"required": "a"})", "output schema invalid: "},
      {"[]", "output schema invalid: "},
      {"5", "output schema invalid: "},
      {R"({"$ref": "https://example.com/schema.json"})", "output schema invalid: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema);
    auto got = validateSchemaDefinition(c.schema, "output");
    ASSERT_FALSE(got.has_value());
    const std::string text = got.error().Text();
    if (c.want_prefix.ends_with(": ")) {
      EXPECT_TRUE(text.starts_with(c.want_prefix)) << text;
      // The prefix alone would pass the check above, so this one makes sure that a reason follows
      // it.
      EXPECT_GT(text.size(), c.want_prefix.size()) << "the validator's reason is missing";
    } else {
      EXPECT_EQ(text, c.want_prefix);
    }
  }
  EXPECT_TRUE(validateSchemaDefinition(kDefaultOutputSchema, "output").has_value());
}

TEST(ValidateJSONAgainstSchemaTest, ReportsEmptyUnparsableAndSortedViolations) {
  const JSONSchema schema = MustCompile(R"({
    "type": "object",
    "properties": {"name": {"type": "string"}, "age": {"type": "integer", "minimum": 0}},
    "required": ["name", "age"],
    "additionalProperties": false
  })");
  struct Case {
    std::string document;
    std::string want;
  };
  // A wrong property is reported twice, once for <root> and once for its own path, so two bad
  // values give four violations. They are sorted as text: "<root>:" comes before "<root>[" because
  // ':' is the lower byte, and age comes before name. In the last case the escape character and
  // U+202E in the key must appear in escaped form.
  const std::vector<Case> cases = {
      {R"(  {"name": "a", "age": 3}  )", ""},
      {"  \n", "doc is empty"},
      {"{\"name\": ", "validate doc schema: json: "},
      {R"({"name": 1, "age": -1})",
       "doc does not match schema: <root>: Failed to validate against schema associated with property name "
       "'age'.; <root>: Failed to validate against schema associated with property name 'name'.; <root>[age]: "
       "Expected number greater than or equal to 0.000000; <root>[name]: Value type not permitted by 'type' "
       "constraint."},
      {"{\"name\": \"a\", \"age\": 3, \"\\u001b[2J\\u202e\": 1}",
       R"(doc does not match schema: <root>: Object contains a property that could not be validated using )"
       R"('properties' or 'additionalProperties' constraints: '\x1b[2J\u202e'.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    const std::string got = ErrorText(validateJSONAgainstSchema(c.document, schema, "doc"));
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.want)) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

// An integer is a number written without fraction or exponent, both for the
// schema check and for decoding the checked answer, so whatever passes the
// check decodes.
TEST(ValidateJSONAgainstSchemaTest, IntegerFieldsAcceptOnlyIntegerNumbersLikeTheDecoder) {
  const JSONSchema schema = MustCompile(R"({"type": "object", "properties": {"line": {"type": "integer"}}})");
  struct Case {
    std::string value;
    bool valid;
  };
  // 9223372036854775807 is the largest int64 value. One more still parses as an unsigned integer,
  // which the check turns into a double so that "integer" refuses it.
  const std::vector<Case> cases = {
      {"3", true}, {"-3", true}, {"3.0", false}, {"3e0", false}, {"3.5", false}, {"\"3\"", false},
      {"9223372036854775807", true}, {"9223372036854775808", false}, {"-9223372036854775809", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string document = "{\"line\": " + c.value + "}";
    EXPECT_EQ(validateJSONAgainstSchema(document, schema, "output").has_value(), c.valid);
    int64_t line = 0;
    // This is a fresh parse without that conversion, so the reader has to refuse the oversized
    // number by itself.
    const nlohmann::json parsed = jsontext::Parse(document).value();
    EXPECT_EQ(jsontext::ObjectReader(parsed).Int64("line", line).has_value(), c.valid);
  }
}

TEST(ExtractAndValidateOutputJSONTest, EveryFailureIsAnOutputSchemaFailure) {
  const JSONSchema schema = MustCompile(kDefaultOutputSchema);
  struct Case {
    std::string output;
    std::string want_last_line;
  };
  // The first two cases fail in extraction. {"output": 1} is extracted but breaks the schema, and
  // {output} has balanced braces, so it is extracted too and fails only when parsed.
  const std::vector<Case> cases = {
      {"no json here", "extract output JSON: no JSON object found at byte start or line start"},
      {"", "extract output JSON: output is empty"},
      {"{\"output\": 1}",
       "output does not match schema: <root>: Failed to validate against schema associated with property name "
       "'output'.; <root>[output]: Value type not permitted by 'type' constraint."},
      {"{output}", "validate output schema: json: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    auto got = extractAndValidateOutputJSON(schema, c.output);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(errors::Is(got.error(), ErrOutputSchemaValidation()));
    EXPECT_TRUE(errors::Is(got.error(), ErrSchemaValidation()));
    EXPECT_FALSE(errors::Is(got.error(), ErrInputSchemaValidation()));
    // A joined error prints its members on separate lines, so the two sentinel texts come first
    // and the detail follows.
    const std::string head = "structured output schema validation error\nstructured I/O schema validation error\n";
    const std::string text = got.error().Text();
    ASSERT_TRUE(text.starts_with(head)) << text;
    if (c.want_last_line.ends_with(": ")) {
      EXPECT_TRUE(text.substr(head.size()).starts_with(c.want_last_line)) << text;
    } else {
      EXPECT_EQ(text.substr(head.size()), c.want_last_line);
    }
  }
  // The prose line before the object and the closing fence after it are both left out of the
  // result.
  EXPECT_EQ(extractAndValidateOutputJSON(schema, "Here:\n{\"output\": \"ok\"}\n```").value(), "{\"output\": \"ok\"}");
}

TEST(SentinelErrorsTest, TextsAndMembership) {
  EXPECT_EQ(ErrSchemaValidation().Text(), "structured I/O schema validation error");
  EXPECT_EQ(ErrInputSchemaValidation().Text(),
            "structured input schema validation error\nstructured I/O schema validation error");
  EXPECT_EQ(ErrOutputSchemaValidation().Text(),
            "structured output schema validation error\nstructured I/O schema validation error");
  EXPECT_TRUE(errors::Is(ErrOutputSchemaValidation(), ErrSchemaValidation()));
  // The two sides share only the general sentinel, so a caller can tell bad input from a bad
  // answer.
  EXPECT_FALSE(errors::Is(ErrOutputSchemaValidation(), ErrInputSchemaValidation()));
}

}  // namespace
}  // namespace kavenor::structuredagent
