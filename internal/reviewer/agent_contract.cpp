/*
 * Holds the texts that ReviewChunk gives to the structured agent and to the agent factory: one
 * schema for the chunk sent, one for the answer, and the standing instruction. The three depend on
 * each other, since the instruction refers to fields and categories by the names the schemas use,
 * so a rename has to be made in all of them. The views point at string literals, which live as
 * long as the program. Including the header gives these constants external linkage; without its
 * extern declarations, const would keep them local.
 */
#include "internal/reviewer/agent_contract.hpp"

namespace kavenor::reviewer {

// Line breaks and indentation inside the raw string are part of its value, so tidying the JSON
// changes the text. Every top-level field is required: a chunk without a test summary still needs
// test_summary, as an empty string for example. chunk_index starts at 0 while chunk_count and the
// span lines start at 1.
const std::string_view kChunkInputSchema = R"({
  "type": "object",
  "properties": {
    "review_id": {"type": "string"},
    "repo": {"type": "string"},
    "base_sha": {"type": "string"},
    "head_sha": {"type": "string"},
    "chunk_index": {"type": "integer", "minimum": 0},
    "chunk_count": {"type": "integer", "minimum": 1},
    "language": {"type": "string"},
    "review_checks": {
      "type": "array",
      "items": {"type": "string", "enum": ["bugs", "performance", "best-practices"]}
    },
    "test_summary": {"type": "string"},
    "files": {
      "type": "array",
      "items": {
        "type": "object",
        "properties": {
          "path": {"type": "string"},
          "signature": {"type": "string"},
          "snippet": {"type": "string"},
          "spans": {
            "type": "array",
            "items": {
              "type": "object",
              "properties": {
                "start": {"type": "integer", "minimum": 1},
                "end": {"type": "integer", "minimum": 1}
              },
              "required": ["start", "end"]
            }
          }
        },
        "required": ["path", "signature", "snippet", "spans"]
      }
    }
  },
  "required": ["review_id", "repo", "base_sha", "head_sha", "chunk_index", "chunk_count", "language", "review_checks", "test_summary", "files"]
})";

// suggestion is the one finding field left out of "required", in line with the instruction calling
// it optional. Both top-level arrays must be present but may be empty, so a chunk without issues
// is answered with "findings": []. A ninth change_summary entry breaks the schema.
const std::string_view kChunkOutputSchema = R"({
  "type": "object",
  "properties": {
    "change_summary": {
      "type": "array",
      "items": {"type": "string"},
      "maxItems": 8
    },
    "findings": {
      "type": "array",
      "items": {
        "type": "object",
        "properties": {
          "rule_id": {"type": "string"},
          "category": {"type": "string", "enum": ["security", "correctness", "reliability", "performance", "maintainability", "testing", "style"]},
          "severity": {"type": "string", "enum": ["low", "medium", "high", "critical"]},
          "confidence": {"type": "number", "minimum": 0, "maximum": 1},
          "path": {"type": "string"},
          "start_line": {"type": "integer", "minimum": 1},
          "end_line": {"type": "integer", "minimum": 1},
          "title": {"type": "string"},
          "message": {"type": "string"},
          "evidence": {"type": "string"},
          "suggestion": {"type": "string"}
        },
        "required": ["rule_id", "category", "severity", "confidence", "path", "start_line", "end_line", "title", "message", "evidence"]
      }
    }
  },
  "required": ["change_summary", "findings"]
})";

// Adjacent literals are joined with nothing between them, so each piece must bring its own "\n",
// or a trailing space where a sentence continues on the next line. The mapping of checks to
// categories has to cover the enums of both schemas: three checks on one side, seven categories on
// the other. The rule_id format is stated only here, as the schema accepts any string.
const std::string_view kReviewInstruction =
    "You are Kavenor, an exhaustive code review agent.\n"
    "Review only the provided files and line spans.\n"
    "Use input.language for every finding title, message, evidence, and suggestion.\n"
    "Always return change_summary as concise bullets describing the purpose and effect of the provided diff chunk, "
    "even when there are no findings.\n"
    "Do not make change_summary a list of changed files. Mention paths only when they clarify the change.\n"
    "Good change_summary bullets explain intent, such as release workflow setup, CI validation changes, API behavior "
    "changes, documentation updates, or configuration changes.\n"
    "Keep change_summary factual and based only on visible paths, snippets, signatures, and spans.\n"
    "Only run the requested input.review_checks.\n"
    "Map review_checks to categories as follows: bugs covers security, correctness, and reliability; performance "
    "covers performance; best-practices covers maintainability, testing, and style.\n"
    "Prefer high recall, but only report issues you can support with direct evidence from the provided snippets.\n"
    "Do not invent paths, line numbers, APIs, or behavior that are not visible in the input.\n"
    "Return one finding per distinct issue.\n"
    "Use rule_id format <category>.<slug>.\n"
    "Use critical/high only for severe actionable issues.\n"
    "If there are no issues, return an empty findings array.\n"
    "Suggestions are optional and should be short, concrete, and safe to apply.";

}  // namespace kavenor::reviewer
