// Reads one YAML document into a settings tree. yaml-cpp does the parsing;
// scalar resolution follows the YAML 1.2 core schema (so "yes" and "on" stay
// text and a quoted "" is an empty text, never null), keys are lower-cased
// except in data maps, and the size of the result is bounded so that a
// hostile file ends with an error instead of exhausting the machine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/errors.hpp"
#include "pkg/runtime/appconfig/settings.hpp"

namespace kavenor::appconfig {

// Deepest nesting of lists and maps accepted; real configurations use a
// handful of levels.
inline constexpr size_t kMaxYAMLNesting = 64;
// Most values a document may expand to, aliases included.
inline constexpr size_t kMaxYAMLValues = 200000;

// Whether the map reached by path (the normalised keys above it) holds data
// keys that keep their case: the "env" and "headers" maps of MCP servers,
// at the top level and inside profiles. Environment names are case-sensitive.
bool KeepsKeyCase(const std::vector<std::string>& path);

// The value of an untagged plain scalar under the core schema.
Value ResolvePlainScalar(std::string_view text);

// Parses the first document of text. An empty document gives an empty
// object; a document that is not a map, two keys of one map that are equal
// (or, outside data maps, equal without regard to case), invalid UTF-8,
// control characters and the limits above give errors naming the line.
errors::Result<Object> ParseYAML(std::string_view text);

}  // namespace kavenor::appconfig
