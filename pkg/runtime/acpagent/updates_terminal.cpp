// Terminal provider errors that an agent program reports outside
// session/update, in the form of Codex: an "error" notification that will not
// be retried, or a "turn/completed" notification whose turn failed.
#include <algorithm>

#include "pkg/jsontext/jsontext.hpp"
#include "pkg/runtime/acpagent/template.hpp"
#include "pkg/runtime/acpagent/updates.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::acpagent {
namespace {

constexpr std::string_view kDefaultTerminalErrorCode = "provider_error";

// Folds only A to Z, whatever the locale. Lengths must match too, so "fail" does not equal
// "failed".
bool equalFoldASCII(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// {"message": text, "codexErrorInfo": any, "additionalDetails": text}; none
// when a member has another type.
std::optional<terminalPromptError> terminalErrorFromObject(const nlohmann::json* error) {
  // Blank texts make newTerminalPromptError return none, so a missing error ends the same way as
  // one without any text.
  if (error == nullptr || error->is_null()) return newTerminalPromptError("", nullptr, "");
  if (!error->is_object()) return std::nullopt;
  const jsontext::ObjectReader reader(*error);
  std::string message;
  std::string details;
  // An absent member passes and leaves its string empty; a member such as {"message":5} rejects
  // the whole error.
  if (!reader.String("message", message) || !reader.String("additionalDetails", details)) return std::nullopt;
  return newTerminalPromptError(message, reader.Find("codexErrorInfo"), details);
}

}  // namespace

std::string stringifyTerminalErrorCode(const nlohmann::json* value) {
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return value->get<std::string>();
  // {"httpConnectionFailed":{"status":502}} gives "httpConnectionFailed". With two members no
  // single name can serve as the code, and the size test also keeps begin() from being read on an
  // empty object.
  if (value->is_object()) return value->size() == 1 ? value->begin().key() : std::string();
  // Numbers, booleans and arrays come here: 429 gives "429" and ["x",2] gives "[x 2]".
  return stateValueText(*value);
}

std::optional<terminalPromptError> newTerminalPromptError(std::string_view message, const nlohmann::json* info,
                                                          std::string_view details) {
  std::string text = text::TrimSpace(message);
  // The details replace a blank message and are never added to one that has text.
  if (text.empty()) text = text::TrimSpace(details);
  if (text.empty()) return std::nullopt;
  // Trimmed after the conversion, so a code of only spaces also becomes empty and takes the
  // default.
  std::string code = text::TrimSpace(stringifyTerminalErrorCode(info));
  if (code.empty()) code = kDefaultTerminalErrorCode;
  return terminalPromptError{.Message = std::move(text), .Code = std::move(code)};
}

std::optional<terminalPromptError> parsePromptErrorNotification(std::string_view raw) {
  auto params = jsontext::Parse(raw);
  if (!params || !params->is_object()) return std::nullopt;
  const jsontext::ObjectReader reader(*params);
  bool will_retry = false;
  // A missing willRetry leaves the flag false and counts as final, while a value of another type,
  // such as "no", yields none.
  if (!reader.Bool("willRetry", will_retry) || will_retry) return std::nullopt;
  return terminalErrorFromObject(reader.Find("error"));
}

std::optional<terminalPromptError> parseTurnCompletedTerminalError(std::string_view raw) {
  auto params = jsontext::Parse(raw);
  if (!params || !params->is_object()) return std::nullopt;
  const nlohmann::json* turn = jsontext::ObjectReader(*params).Find("turn");
  if (turn == nullptr || turn->is_null()) return std::nullopt;
  if (!turn->is_object()) return std::nullopt;
  const jsontext::ObjectReader reader(*turn);
  std::string status;
  if (!reader.String("status", status)) return std::nullopt;
  const nlohmann::json* error = reader.Find("error");
  // An error of another type rejects the notification whatever the status says. A null or absent
  // one passes, and a failed turn then yields none for lack of text.
  if (error != nullptr && !error->is_null() && !error->is_object()) return std::nullopt;
  // Spaces and case are ignored, so "  FAILED " counts as failed.
  if (!equalFoldASCII(text::TrimSpaceView(status), "failed")) return std::nullopt;
  return terminalErrorFromObject(error);
}

// Method names are matched exactly, and params that contain an "error" object yield none under a
// method such as "session/update".
std::optional<terminalPromptError> terminalPromptErrorFromMessage(std::string_view method, std::string_view raw) {
  if (method == "error") return parsePromptErrorNotification(raw);
  if (method == "turn/completed") return parseTurnCompletedTerminalError(raw);
  return std::nullopt;
}

}  // namespace kavenor::acpagent
