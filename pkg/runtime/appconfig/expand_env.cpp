#include "pkg/runtime/appconfig/expand_env.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kavenor::appconfig {
namespace {

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }
bool IsShellSpecial(char c) {
  switch (c) {
    case '*':
    case '#':
    case '$':
    case '@':
    case '!':
    case '?':
    case '-':
      return true;
    default:
      return c >= '0' && c <= '9';
  }
}

size_t NameLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && IsNameChar(s[n])) ++n;
  return n;
}

// Left-to-right, non-overlapping matches of \$\{NAME\}|\$NAME.
std::vector<std::string> FindMissingEnvVars(std::string_view text, const EnvLookup& env) {
  std::set<std::string> names;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '$') {
      ++i;
      continue;
    }
    std::string_view rest = text.substr(i + 1);
    if (rest.size() >= 2 && rest[0] == '{' && IsNameStart(rest[1])) {
      size_t n = NameLength(rest.substr(1));
      if (1 + n < rest.size() && rest[1 + n] == '}') {
        names.emplace(rest.substr(1, n));
        i += 1 + n + 2;
        continue;
      }
    }
    if (!rest.empty() && IsNameStart(rest[0])) {
      size_t n = NameLength(rest);
      names.emplace(rest.substr(0, n));
      i += 1 + n;
      continue;
    }
    ++i;
  }
  std::vector<std::string> missing;
  for (const std::string& name : names) {  // std::set iterates in byte order
    if (!env(name)) missing.push_back(name);
  }
  return missing;
}

// The reference after a "$": its name and how many characters it spans.
// An empty name with a non-zero width is bad syntax that is dropped; an
// empty name with zero width leaves the "$" alone.
struct ShellName {
  std::string_view name;
  size_t width;
};

ShellName GetShellName(std::string_view s) {
  if (s[0] == '{') {
    if (s.size() > 2 && IsShellSpecial(s[1]) && s[2] == '}') return {s.substr(1, 1), 3};
    for (size_t i = 1; i < s.size(); ++i) {
      if (s[i] == '}') {
        if (i == 1) return {{}, 2};
        return {s.substr(1, i - 1), i + 1};
      }
    }
    return {{}, 1};
  }
  if (IsShellSpecial(s[0])) return {s.substr(0, 1), 1};
  size_t n = NameLength(s);
  return {s.substr(0, n), n};
}

}  // namespace

errors::Result<std::string> ExpandEnv(std::string_view text, const EnvLookup& env, size_t max_bytes) {
  if (std::vector<std::string> missing = FindMissingEnvVars(text, env); !missing.empty()) {
    return errors::Fail(errors::Errorf("missing environment variable(s): {}", fmt::join(missing, ", ")));
  }
  std::string out;
  size_t copied_to = 0;
  auto append = [&](std::string_view piece) -> bool {
    if (piece.size() > max_bytes - out.size()) return false;
    out.append(piece);
    return true;
  };
  auto too_long = [&] { return errors::Errorf("expanded text exceeds {} bytes", max_bytes); };
  for (size_t j = 0; j < text.size(); ++j) {
    if (text[j] != '$' || j + 1 >= text.size()) continue;
    if (!append(text.substr(copied_to, j - copied_to))) return errors::Fail(too_long());
    ShellName ref = GetShellName(text.substr(j + 1));
    if (ref.name.empty()) {
      if (ref.width == 0 && !append("$")) return errors::Fail(too_long());
    } else if (std::optional<std::string> value = env(std::string(ref.name))) {
      if (!append(*value)) return errors::Fail(too_long());
    }
    j += ref.width;
    copied_to = j + 1;
  }
  if (copied_to < text.size() && !append(text.substr(copied_to))) return errors::Fail(too_long());
  return out;
}

}  // namespace kavenor::appconfig
