#include "pkg/runtime/appconfig/expand_env.hpp"

#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pkg/text/text.hpp"

namespace kavenor::appconfig {
namespace {

// Most of a malformed reference an error quotes: an unterminated "${" would
// otherwise quote the rest of the file.
constexpr size_t kMaxQuotedReference = 40;

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

size_t NameLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && IsNameChar(s[n])) ++n;
  return n;
}

bool IsPlainName(std::string_view s) { return !s.empty() && IsNameStart(s[0]) && NameLength(s) == s.size(); }

// One "${NAME}" or "$NAME" in the text.
struct Reference {
  size_t begin;  // the "$"
  size_t end;    // one past the reference
  std::string_view name;
};

std::string QuoteReference(std::string_view reference) {
  if (reference.size() <= kMaxQuotedReference) return text::Quote(reference);
  return text::Quote(reference.substr(0, kMaxQuotedReference)) + "...";
}

// Every reference, left to right. A "$" that cannot start one (a digit, a
// blank, one of *#$@!?-, the end of the text) stays as written. A braced
// reference must hold a plain name: shell forms such as ${NAME:-default},
// ${1} or ${@} would expand to nothing, silently, while an unset variable
// fails the load, so they fail too.
errors::Result<std::vector<Reference>> FindReferences(std::string_view text) {
  std::vector<Reference> references;
  for (size_t i = text.find('$'); i != std::string_view::npos; i = text.find('$', i)) {
    const std::string_view rest = text.substr(i + 1);
    if (!rest.empty() && rest[0] == '{') {
      const size_t close = rest.find('}');
      if (close == std::string_view::npos) {
        return errors::Fail(errors::Errorf("unterminated environment reference {}", QuoteReference(text.substr(i))));
      }
      const std::string_view name = rest.substr(1, close - 1);
      if (!IsPlainName(name)) {
        return errors::Fail(errors::Errorf("unsupported environment reference {}; only ${{NAME}} and $NAME are",
                                           QuoteReference(text.substr(i, close + 2))));
      }
      references.push_back({i, i + close + 2, name});
      i += close + 2;
    } else if (!rest.empty() && IsNameStart(rest[0])) {
      const size_t n = NameLength(rest);
      references.push_back({i, i + 1 + n, rest.substr(0, n)});
      i += 1 + n;
    } else {
      ++i;
    }
  }
  return references;
}

}  // namespace

errors::Result<std::string> ExpandEnv(std::string_view text, const EnvLookup& env, size_t max_bytes) {
  auto references = FindReferences(text);
  if (!references) return errors::Fail(references.error());

  std::set<std::string> names;
  for (const Reference& reference : *references) names.emplace(reference.name);
  std::vector<std::string> missing;
  for (const std::string& name : names) {  // std::set iterates in byte order
    if (!env(name)) missing.push_back(name);
  }
  if (!missing.empty()) {
    return errors::Fail(errors::Errorf("missing environment variable(s): {}", fmt::join(missing, ", ")));
  }

  std::string out;
  auto append = [&](std::string_view piece) -> bool {
    if (piece.size() > max_bytes - out.size()) return false;
    out.append(piece);
    return true;
  };
  size_t copied_to = 0;
  for (const Reference& reference : *references) {
    // Every name was looked up above, and the environment does not change
    // in between for any caller that matters; a variable gone since reads
    // as empty.
    const std::optional<std::string> value = env(std::string(reference.name));
    if (!append(text.substr(copied_to, reference.begin - copied_to)) || !append(value.value_or(""))) {
      return errors::Fail(errors::Errorf("expanded text exceeds {} bytes", max_bytes));
    }
    copied_to = reference.end;
  }
  if (!append(text.substr(copied_to))) return errors::Fail(errors::Errorf("expanded text exceeds {} bytes", max_bytes));
  return out;
}

}  // namespace kavenor::appconfig
