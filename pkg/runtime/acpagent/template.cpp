/*
 * Expands brace templates in a text with values from the session state and from artifacts.
 * injectSessionState walks the text once, copies what lies between matches and hands each match to
 * replaceTemplateMatch, which strips the braces and chooses between an artifact, a state value and
 * the match as written. Replacements go straight to the output and are not scanned again, so a
 * value that itself contains "{x}" stays literal. The compiled pattern is the only thing kept
 * between calls.
 */
#include "pkg/runtime/acpagent/template.hpp"

#include <re2/re2.h>

#include <charconv>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "pkg/agentfw/session.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::acpagent {
namespace {

constexpr std::string_view kArtifactPrefix = "artifact.";

// Runs of opening braces, a run of anything but braces, runs of closing
// braces: "{name}", "{{name}}", but in "{a{b}c}" only "{b}". Matched byte by
// byte, so invalid UTF-8 between the braces is matched like any other text.
const re2::RE2& templatePattern() {
  // Compiled on first use and then shared; the language makes the initialisation of a local static
  // safe across threads.
  static const re2::RE2 pattern(R"(\{+[^{}]*\}+)", [] {
    re2::RE2::Options options;
    options.set_encoding(re2::RE2::Options::EncodingLatin1);
    return options;
  }());
  return pattern;
}

// Go's %v of a float64: the shortest text that reads back, in exponent form
// ("1e+06", "1e-05") when the decimal exponent is below -4 or at least 6.
std::string floatText(double value) {
  char buffer[64];
  // The scientific form is made first because it shows the decimal exponent: 42.0 gives "4.2e+01",
  // so the exponent is 1 and the fixed form "42" is returned. The fixed form is written only for
  // exponents from -4 to 5, so it fits the buffer easily.
  auto scientific = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string text(buffer, scientific.ptr);
  const size_t e = text.find('e');
  if (e == std::string::npos) return text;  // inf or nan, which JSON cannot hold anyway
  const int exponent = std::atoi(text.c_str() + e + 1);
  if (exponent < -4 || exponent >= 6) return text;
  auto fixed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, fixed.ptr);
}

// Nested values recurse into the same output string, so the depth of the recursion is the nesting
// depth of the value.
void appendValueText(std::string& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      out += "<nil>";
      return;
    case nlohmann::json::value_t::string:
      out += value.get_ref<const std::string&>();
      return;
    case nlohmann::json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
      out += fmt::format("{}", value.get<int64_t>());
      return;
    // Kept apart from the signed case because values above the int64_t maximum would not survive a
    // conversion to int64_t.
    case nlohmann::json::value_t::number_unsigned:
      out += fmt::format("{}", value.get<uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      out += floatText(value.get<double>());
      return;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const nlohmann::json& item : value) {
        if (!first) out += ' ';
        first = false;
        appendValueText(out, item);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      // Keys come in byte order, as Go prints the keys of a map.
      out += "map[";
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ' ';
        first = false;
        out += key;
        out += ':';
        appendValueText(out, item);
      }
      out += ']';
      return;
    }
    default:
      out += value.dump();
      return;
  }
}

// optional forgives only a failed load. A missing artifact service is an error even for
// "{artifact.notes?}".
errors::Result<std::string> artifactText(const agentfw::InvocationContextPtr& ctx, std::string_view name,
                                         bool optional) {
  agentfw::ArtifactsPtr artifacts = ctx ? ctx->Artifacts() : nullptr;
  if (!artifacts) return errors::Fail(errors::New("artifact service is not initialized"));
  auto part = artifacts->Load(ctx->Context(), name);
  if (!part) {
    if (optional) return std::string();
    return errors::Fail(errors::Wrap(part.error(), fmt::format("failed to load artifact {}", name)));
  }
  return std::move(part->Text);
}

errors::Result<nlohmann::json> readState(const agentfw::InvocationContextPtr& ctx, std::string_view name) {
  agentfw::SessionPtr session = ctx ? ctx->Session() : nullptr;
  // A missing invocation or session reports the same error as a missing key, so "{name?}" becomes
  // empty text in both situations.
  if (!session) return errors::Fail(agentfw::ErrStateKeyNotExist());
  return session->State().Get(name);
}

}  // namespace

bool isIdentifier(std::string_view text) {
  if (text.empty()) return false;
  bool first = true;
  while (!text.empty()) {
    // Each pass decodes one character and drops its r.size bytes, so multi-byte letters are judged
    // whole. A digit is accepted only after the first character: "x1" passes, "1x" does not.
    const text::DecodedRune r = text::DecodeRune(text);
    // An invalid byte decodes as U+FFFD, which is neither letter nor digit.
    const bool ok = r.rune == U'_' || text::IsLetter(r.rune) || (!first && text::IsDigit(r.rune));
    if (!ok) return false;
    first = false;
    text.remove_prefix(r.size);
  }
  return true;
}

bool isValidStateName(std::string_view name) {
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos) return isIdentifier(name);
  const std::string_view rest = name.substr(colon + 1);
  if (rest.find(':') != std::string_view::npos) return false;
  // The prefix keeps its colon for the comparison. For "app:" the rest is empty, which
  // isIdentifier rejects.
  const std::string_view prefix = name.substr(0, colon + 1);
  if (prefix != "app:" && prefix != "user:" && prefix != "temp:") return false;
  return isIdentifier(rest);
}

std::string stateValueText(const nlohmann::json& value) {
  std::string out;
  appendValueText(out, value);
  return out;
}

errors::Result<std::string> replaceTemplateMatch(const agentfw::InvocationContextPtr& ctx, std::string_view match) {
  std::string_view braces_off = match;
  while (!braces_off.empty() && braces_off.front() == '{') braces_off.remove_prefix(1);
  while (!braces_off.empty() && braces_off.back() == '}') braces_off.remove_suffix(1);
  // Spaces are trimmed before the "?" is removed and not again afterwards. "{ lang? }" therefore
  // reads "lang", while "{lang ?}" leaves "lang ", which is no valid name and stays as written.
  std::string_view name = text::TrimSpaceView(braces_off);
  bool optional = false;
  if (!name.empty() && name.back() == '?') {
    name.remove_suffix(1);
    optional = true;
  }

  // Tested before the name check, since the dot in "artifact.notes" would make it an invalid state
  // name.
  if (name.starts_with(kArtifactPrefix)) {
    return artifactText(ctx, name.substr(kArtifactPrefix.size()), optional);
  }
  // Returns the match with all its braces and before any lookup, so a JSON object in the text
  // cannot cause a missing-key error.
  if (!isValidStateName(name)) return std::string(match);

  auto value = readState(ctx, name);
  if (!value) {
    if (optional) return std::string();
    return errors::Fail(value.error());
  }
  // A null that is the whole value becomes empty text; only a null inside a list or object is
  // printed as "<nil>".
  if (value->is_null()) return std::string();
  return stateValueText(*value);
}

errors::Result<std::string> injectSessionState(const agentfw::InvocationContextPtr& ctx, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string_view rest = text;
  re2::StringPiece found;
  // found points into the memory of text, which is why the pointer differences below give offsets.
  // A match has at least two bytes, so each round shortens rest and the loop ends.
  while (templatePattern().Match(rest, 0, rest.size(), re2::RE2::UNANCHORED, &found, 1)) {
    const std::string_view match(found.data(), found.size());
    out.append(rest.data(), static_cast<size_t>(match.data() - rest.data()));
    auto replacement = replaceTemplateMatch(ctx, match);
    if (!replacement) return errors::Fail(replacement.error());
    out += *replacement;
    // For "a {b} c" the offset is 2 and the match has 3 bytes, so 5 bytes are dropped and " c"
    // remains.
    rest.remove_prefix(static_cast<size_t>(match.data() - rest.data()) + match.size());
  }
  out.append(rest);
  return out;
}

}  // namespace kavenor::acpagent
