// Session-state templates in instruction texts: "{name}" is replaced by the
// session-state value under name, "{name?}" by the value or nothing, and
// "{artifact.file}" by the text of the named artifact. Anything in braces
// that is not a valid state name (a JSON object, say) stays as written.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/agentfw/agent.hpp"
#include "pkg/errors/errors.hpp"

namespace kavenor::acpagent {

// Replaces every template of text, left to right; the first failure ends the
// whole replacement with that error. ctx may be null (no session state).
errors::Result<std::string> injectSessionState(const agentfw::InvocationContextPtr& ctx, std::string_view text);

// The replacement of one template match (braces included).
errors::Result<std::string> replaceTemplateMatch(const agentfw::InvocationContextPtr& ctx, std::string_view match);

// An identifier, optionally behind one of the prefixes "app:", "user:" and
// "temp:".
bool isValidStateName(std::string_view name);

// A letter or "_" followed by letters, decimal digits and "_" (Unicode
// categories); empty text and invalid UTF-8 are not identifiers.
bool isIdentifier(std::string_view text);

// The default text form of a state value: texts unquoted, numbers in their
// shortest form, lists as "[a b]", objects as "map[k:v]", null as "<nil>".
std::string stateValueText(const nlohmann::json& value);

}  // namespace kavenor::acpagent
