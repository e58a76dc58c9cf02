/*
 * Turns loosely typed values into typed fields, converting between text, numbers and booleans
 * where it can. A null leaves the target as it stands, so defaults set beforehand survive.
 * Failures go to the shared Decoder under its current path instead of stopping the work, so the
 * next field is still read. Once the tree has been walked, Result joins what was collected into
 * one error.
 */
#include "pkg/runtime/appconfig/decode.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pkg/runtime/appconfig/weak_parse.hpp"

namespace kavenor::appconfig {
namespace {

// The shortest plain decimal that reads back to the same double.
std::string FormatFloat(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  // Fixed notation runs long: the largest double has 309 digits and the smallest needs 324
  // decimals, both of which fit here.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, f, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", f);
  return std::string(buffer, end);
}

// Text for a scalar; no value for lists and objects.
std::optional<std::string> ScalarText(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kText:
      return v.AsText();
    case Value::Kind::kBool:
      return v.AsBool() ? "true" : "false";
    case Value::Kind::kInt:
      return std::to_string(v.AsInt());
    case Value::Kind::kFloat:
      return FormatFloat(v.AsFloat());
    // Null ends up here too, but the text codec returns on null before asking.
    default:
      return std::nullopt;
  }
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace

void Decoder::FailExpected(std::string_view expected, const Value& got) {
  Fail(fmt::format("{} expected {}, got {}", Quoted(path_), expected, KindName(got.kind())));
}

// Sorting makes the message independent of the order in which fields are read. It sorts a copy, so
// failures_ keeps its own order.
errors::Error Decoder::Result() const {
  if (failures_.empty()) return {};
  std::vector<std::string> points;
  points.reserve(failures_.size());
  for (const std::string& failure : failures_) points.push_back("* " + failure);
  std::sort(points.begin(), points.end());
  return errors::Errorf("{} error(s) decoding:\n\n{}", failures_.size(), fmt::join(points, "\n"));
}

// Keeps a pointer into value, which must therefore outlive the reader. For null or a non-object
// the pointer stays null and each Read does nothing, so a wrong kind is reported once and not per
// field.
FieldReader::FieldReader(Decoder& decoder, const Value& value) : decoder_(decoder) {
  if (value.is_object()) {
    object_ = &value.AsObject();
  } else if (!value.is_null()) {
    decoder_.FailExpected("a map", value);
  }
}

void Codec<std::string>::Decode(Decoder& d, const Value& v, std::string& out) {
  if (v.is_null()) return;
  if (std::optional<std::string> text = ScalarText(v)) {
    out = std::move(*text);
    return;
  }
  d.FailExpected("text", v);
}

void Codec<int64_t>::Decode(Decoder& d, const Value& v, int64_t& out) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return;
    case Value::Kind::kInt:
      out = v.AsInt();
      return;
    case Value::Kind::kBool:
      out = v.AsBool() ? 1 : 0;
      return;
    case Value::Kind::kFloat: {
      // Truncation is toward zero, so 2.9 gives 2 and -2.9 gives -2. The range test must precede
      // the cast, which is undefined for a value int64 cannot hold.
      double f = std::trunc(v.AsFloat());
      // 2^63 is the first double above the int64 range.
      if (!std::isfinite(f) || f < -9223372036854775808.0 || f >= 9223372036854775808.0) {
        d.Fail(fmt::format("cannot parse {} as int: {} is out of range", Quoted(d.path()), FormatFloat(v.AsFloat())));
        return;
      }
      out = static_cast<int64_t>(f);
      return;
    }
    case Value::Kind::kText: {
      // Empty text sets 0, unlike null, which keeps the earlier value.
      if (v.AsText().empty()) {
        out = 0;
        return;
      }
      // Base 0 lets the text choose its base: "0x10" is 16, "0b11" is 3 and "1_000" is 1000.
      errors::Result<int64_t> parsed = ParseInt(v.AsText(), 0);
      if (!parsed) {
        d.Fail(fmt::format("cannot parse {} as int: {}", Quoted(d.path()), parsed.error().Text()));
        return;
      }
      out = *parsed;
      return;
    }
    default:
      d.FailExpected("an integer", v);
  }
}

// A number is true unless it is zero, so 0.5 and -1 both count as true. Empty text is false; other
// text must satisfy ParseBool.
void Codec<bool>::Decode(Decoder& d, const Value& v, bool& out) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return;
    case Value::Kind::kBool:
      out = v.AsBool();
      return;
    case Value::Kind::kInt:
      out = v.AsInt() != 0;
      return;
    case Value::Kind::kFloat:
      out = v.AsFloat() != 0;
      return;
    case Value::Kind::kText: {
      if (v.AsText().empty()) {
        out = false;
        return;
      }
      errors::Result<bool> parsed = ParseBool(v.AsText());
      if (!parsed) {
        d.Fail(fmt::format("cannot parse {} as bool: {}", Quoted(d.path()), parsed.error().Text()));
        return;
      }
      out = *parsed;
      return;
    }
    default:
      d.FailExpected("a boolean", v);
  }
}

// Text needs a unit here: the number 1500 is 1500ns, but the text "1500" fails. Empty text fails
// as well, where the integer and boolean codecs accept it.
void Codec<std::chrono::nanoseconds>::Decode(Decoder& d, const Value& v, std::chrono::nanoseconds& out) {
  if (v.is_text()) {
    errors::Result<std::chrono::nanoseconds> parsed = ParseDuration(v.AsText());
    if (!parsed) {
      d.Fail(fmt::format("error decoding {}: {}", Quoted(d.path()), parsed.error().Text()));
      return;
    }
    out = *parsed;
    return;
  }
  // Other scalars count nanoseconds, like an integer field.
  int64_t count = out.count();
  // The count starts from the current value, so a null or a failure writes the same duration back.
  Codec<int64_t>::Decode(d, v, count);
  out = std::chrono::nanoseconds(count);
}

void Codec<std::vector<std::string>>::Decode(Decoder& d, const Value& v, std::vector<std::string>& out) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return;
    case Value::Kind::kText: {
      out.clear();
      const std::string& text = v.AsText();
      if (text.empty()) return;
      size_t start = 0;
      // The piece after the last comma is pushed even when empty: "a,,b," gives "a", "", "b", "".
      // There start equals the text's length, which substr still accepts.
      while (true) {
        size_t comma = text.find(',', start);
        out.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      return;
    }
    case Value::Kind::kList: {
      const List& items = v.AsList();
      // Slots are filled by index, so an item that is null or fails to decode stays as empty text
      // and the others keep their positions.
      out.assign(items.size(), std::string());
      for (size_t i = 0; i < items.size(); ++i) d.DecodeChild(fmt::format("[{}]", i), items[i], out[i]);
      return;
    }
    case Value::Kind::kObject:
      d.FailExpected("a list", v);
      return;
    default:
      // Booleans and numbers become a single element: 7 gives {"7"}.
      out.assign(1, std::string());
      d.DecodeChild("[0]", v, out[0]);
  }
}

}  // namespace kavenor::appconfig
