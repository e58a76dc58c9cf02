// The quick way through Parse for the text almost every caller hands it:
// well-formed JSON in valid UTF-8 without lone surrogate escapes or numbers
// beyond a double's range. Anything else is left to the careful path, which
// repairs or reports it, so both ways give the same document for the same
// text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kavenor::jsontext {

// The document text holds, or nothing when the text needs the careful path:
// a syntax error, nesting deeper than kMaxDepth, invalid UTF-8, a lone
// surrogate escape, a byte order mark or a number out of a double's range.
std::optional<nlohmann::json> ParsePlain(std::string_view text);

// The value of the four hex digits text starts with, if it does: the code
// unit of a "\u" escape.
std::optional<uint32_t> HexCodeUnit(std::string_view text);

}  // namespace kavenor::jsontext
