// Finding the one JSON object in an agent's answer. Agents often narrate
// before the object, quote code, or wrap the object in a code fence despite
// the prompt, so the answer is the object that ends the text: it may begin
// the text, a line or one of the agent's messages, and only white space or
// a closing fence may follow it.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "pkg/runtime/structuredagent/internal.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::structuredagent {
namespace {

constexpr std::string_view kClosingFence = "```";

// The "}" that ends the text, before trailing white space and at most one
// closing fence; npos when the text ends with anything else.
size_t closingBraceAtEnd(std::string_view text) {
  std::string_view body = text::TrimSpaceView(text);
  if (body.ends_with(kClosingFence)) body = text::TrimSpaceView(body.substr(0, body.size() - kClosingFence.size()));
  if (body.empty() || body.back() != '}') return std::string_view::npos;
  return static_cast<size_t>(body.data() - text.data()) + body.size() - 1;
}

// The quote that opens the string whose closing quote is at close: the
// nearest quote before it that no backslash escapes (an escaping backslash
// is one of an odd run).
size_t openingQuote(std::string_view text, size_t close) {
  for (size_t quote = close; quote > 0;) {
    quote = text.rfind('"', quote - 1);
    if (quote == std::string_view::npos) return quote;
    size_t backslashes = 0;
    while (backslashes < quote && text[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote;
  }
  return std::string_view::npos;
}

// The "{" that the "}" at end closes, reading backwards. In a JSON text
// every quote outside a string opens one and no quote inside it is
// unescaped, so read backwards the strings and brackets are the same as
// read forwards: an object that ends at end can only begin here. Linear in
// the length read, whatever the text holds.
size_t matchingOpenBrace(std::string_view text, size_t end) {
  std::string closers;
  for (size_t i = end + 1; i-- > 0;) {
    const char c = text[i];
    if (c == '"') {
      i = openingQuote(text, i);
      if (i == std::string_view::npos) return i;
    } else if (c == '}' || c == ']') {
      closers.push_back(c);
    } else if (c == '{' || c == '[') {
      if (closers.empty() || closers.back() != (c == '{' ? '}' : ']')) return std::string_view::npos;
      closers.pop_back();
      if (closers.empty()) return i;
    }
  }
  return std::string_view::npos;
}

bool beginsMessage(std::string_view text, size_t pos, const std::vector<size_t>& message_starts) {
  return pos == 0 || text[pos - 1] == '\n' || std::binary_search(message_starts.begin(), message_starts.end(), pos);
}

// The first "{" that begins the text, a line or a message.
size_t firstCandidateObject(std::string_view text, const std::vector<size_t>& message_starts) {
  size_t first = firstLineStartedJSONObject(text);
  for (size_t start : message_starts) {
    if (start >= first) break;
    if (start < text.size() && text[start] == '{') return start;
  }
  return first;
}

}  // namespace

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

errors::Result<std::string_view> extractOutputJSON(std::string_view text, const std::vector<size_t>& message_starts) {
  if (text::TrimSpaceView(text).empty()) return errors::Fail(errors::New("output is empty"));
  if (const size_t end = closingBraceAtEnd(text); end != std::string_view::npos) {
    const size_t start = matchingOpenBrace(text, end);
    if (start != std::string_view::npos && beginsMessage(text, start, message_starts)) {
      const std::string_view object = text.substr(start, end - start + 1);
      if (nlohmann::json::accept(object)) return object;
    }
  }
  // No answer: the first candidate tells what is wrong with it.
  const size_t start = firstCandidateObject(text, message_starts);
  if (start == std::string_view::npos) {
    return errors::Fail(errors::New("no JSON object found at byte start or line start"));
  }
  auto end = findJSONObjectEnd(text, start);
  if (!end) return errors::Fail(end.error());
  const std::string_view rest = text::TrimSpaceView(text.substr(*end + 1));
  if (!rest.empty() && rest != kClosingFence) {
    return errors::Fail(errors::New("non-whitespace content after JSON object"));
  }
  // Balanced but not JSON: the check against the schema says why.
  return text.substr(start, *end - start + 1);
}

errors::Result<std::string_view> extractAndValidateOutputJSON(const JSONSchema& schema, std::string_view output,
                                                               const std::vector<size_t>& message_starts) {
  auto object = extractOutputJSON(output, message_starts);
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
