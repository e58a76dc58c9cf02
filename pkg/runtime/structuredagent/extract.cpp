// Finding the one JSON object in an agent's answer. Agents often wrap the
// object in prose or a code fence despite the prompt, so the rules accept
// prose on earlier lines and a closing fence, and nothing else.
#include "pkg/runtime/structuredagent/internal.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::structuredagent {

size_t firstLineStartedJSONObject(std::string_view text) {
  if (!text.empty() && text.front() == '{') return 0;
  for (size_t newline = text.find('\n'); newline != std::string_view::npos; newline = text.find('\n', newline + 1)) {
    if (newline + 1 < text.size() && text[newline + 1] == '{') return newline + 1;
  }
  return std::string_view::npos;
}

errors::Result<size_t> findJSONObjectEnd(std::string_view text, size_t start) {
  if (start >= text.size() || text[start] != '{') return errors::Fail(errors::New("JSON payload is empty"));
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth == 1) return i;
      --depth;
    }
  }
  return errors::Fail(errors::New("unterminated JSON object"));
}

errors::Result<std::string_view> extractOutputJSON(std::string_view text) {
  if (text::TrimSpaceView(text).empty()) return errors::Fail(errors::New("output is empty"));
  const size_t start = firstLineStartedJSONObject(text);
  if (start == std::string_view::npos) {
    return errors::Fail(errors::New("no JSON object found at byte start or line start"));
  }
  auto end = findJSONObjectEnd(text, start);
  if (!end) return errors::Fail(end.error());
  const std::string_view rest = text::TrimSpaceView(text.substr(*end + 1));
  if (!rest.empty() && rest != "```") return errors::Fail(errors::New("non-whitespace content after JSON object"));
  return text.substr(start, *end - start + 1);
}

errors::Result<std::string_view> extractAndValidateOutputJSON(const JSONSchema& schema, std::string_view output) {
  auto object = extractOutputJSON(output);
  if (!object) {
    return errors::Fail(
        errors::Join({ErrOutputSchemaValidation(), errors::Wrap(object.error(), "extract output JSON")}));
  }
  if (auto checked = validateJSONAgainstSchema(*object, schema, "output"); !checked) {
    return errors::Fail(errors::Join({ErrOutputSchemaValidation(), checked.error()}));
  }
  return object;
}

}  // namespace kavenor::structuredagent
