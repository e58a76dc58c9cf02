// JSON text in the system's conventions. Writing: two-space indentation or
// compact; "<", ">", "&", U+2028 and U+2029 escaped; lower-case \u00xx;
// invalid UTF-8 written as \ufffd; no trailing newline; floats as the shortest
// text that reads back to the same double (plain between 1e-6 and 1e21, else
// exponent form like 1e-07 -> "1e-7"). Object members are written in the
// order of the ordered_json (record field order); callers sort map keys.
//
// Reading: Parse() rejects nesting deeper than a fixed limit and returns
// errors as values; ObjectReader decodes record fields with case-insensitive
// keys, ignoring unknown keys, null = empty, fractions rejected for integers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/errors/errors.hpp"

namespace kavenor::jsontext {

using Json = nlohmann::ordered_json;

// Appends s as a quoted, escaped JSON string.
void AppendString(std::string& out, std::string_view s);
// Shortest round-trip float text.
std::string FormatFloat(double value);
// JSON has no NaN or infinities: an error naming the value
// ("json: unsupported value: NaN", "+Inf" or "-Inf") for those, OK otherwise.
errors::Status CheckFinite(double value);

// Streaming writer: the building block of Encode and of writers that need
// no intermediate document.
class Writer {
 public:
  explicit Writer(bool indent) : indent_(indent) {}
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  // A member in one call: its key, then its value.
  void StringField(std::string_view key, std::string_view value) {
    Key(key);
    String(value);
  }
  void IntField(std::string_view key, int64_t value) {
    Key(key);
    Int(value);
  }
  void FloatField(std::string_view key, double value) {
    Key(key);
    Float(value);
  }
  void BoolField(std::string_view key, bool value) {
    Key(key);
    Bool(value);
  }
  // An array of strings.
  void Strings(const std::vector<std::string>& list) {
    BeginArray();
    for (const std::string& item : list) String(item);
    EndArray();
  }
  void String(std::string_view value);
  void Int(int64_t value);
  void Uint(uint64_t value);
  void Float(double value);
  void Bool(bool value);
  void Null();
  // Writes a whole document value.
  void Value(const Json& value);
  // Counts values of the innermost open array that another writer, opened to
  // the same nesting, wrote in their place: the next value and the closing
  // bracket are then laid out as if this writer had written them. Lets a
  // document be assembled from pieces encoded separately.
  void AddValuesWrittenElsewhere(size_t count);
  std::string& text() { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();
  void Newline();
  void End(char close);
  bool indent_;
  std::string out_;
  struct Level {
    bool is_object;
    size_t count;
  };
  std::vector<Level> stack_;
  bool after_key_ = false;
};

// Whole document to text (indented = two spaces).
std::string Encode(const Json& value, bool indent);

// Maximum nesting accepted by Parse.
inline constexpr int kMaxDepth = 512;
// Parses text; syntax errors and too-deep nesting are error values. Invalid
// UTF-8 in strings and unpaired surrogate escapes ("\ud800") read as U+FFFD;
// a NUL byte outside a string is an invalid character. Error texts give the
// line and column and quote at most the last 40 bytes of the offending
// token, control characters escaped, so a large or secret input never
// reaches a log whole.
[[nodiscard]] errors::Result<nlohmann::json> Parse(std::string_view text);

// Receives the values of a document as they are read, without building it.
using EventHandler = nlohmann::json_sax<nlohmann::json>;

// Reads text with Parse's rules and error texts, handing each value to
// handler as it is read: for decoders whose input may be far larger than
// the records they keep. A handler that returns false stops the parse, which
// then fails with "json: parse stopped by its reader"; its parse_error is
// never called.
[[nodiscard]] errors::Status ParseEvents(std::string_view text, EventHandler& handler);

// Reads fields of one JSON object by key, without regard to case. Each getter
// leaves out untouched when the key is missing or null and returns an error
// when the value has the wrong type. Error texts name the field:
// "json: cannot decode string into field start_line of type int64".
class ObjectReader {
 public:
  explicit ObjectReader(const nlohmann::json& object);
  const nlohmann::json* Find(std::string_view key) const;
  errors::Status String(std::string_view key, std::string& out) const;
  errors::Status Int64(std::string_view key, int64_t& out) const;
  errors::Status Float64(std::string_view key, double& out) const;
  errors::Status Bool(std::string_view key, bool& out) const;
  errors::Status StringList(std::string_view key, std::vector<std::string>& out) const;
  // The array under key for decoders of record lists: null when the key is
  // missing or null; any other non-array value is the getters' error with
  // list_type as the field's type (e.g. "[]reviewer.ChunkFinding").
  errors::Result<const nlohmann::json*> Array(std::string_view key, std::string_view list_type) const;

 private:
  const nlohmann::json& object_;
};

// The value reached from object by the keys of path in turn, each step
// inside a JSON object; null when a step is missing or not an object.
const nlohmann::json* Dig(const nlohmann::json& object, std::initializer_list<std::string_view> path);
// The same for a path held at run time.
const nlohmann::json* Dig(const nlohmann::json& object, std::span<const std::string_view> path);
// A value found by Dig as text: a string as it is, a number as a decimal
// integer truncated toward zero (empty beyond the 64-bit range); anything
// else, or no value, empty. For ids that payloads send either way.
std::string ScalarText(const nlohmann::json* value);

// Whether a document key names a field: equal without regard to ASCII case,
// as ObjectReader matches keys.
bool KeyMatches(std::string_view key, std::string_view field);

// Checks that value is an object (or null), naming what was expected.
errors::Status ExpectObject(const nlohmann::json& value, std::string_view what);

// The error of the getters, for decoders of nested records and lists:
// "json: cannot decode <kind of value> into field <field> of type <type>".
errors::Error CannotDecode(const nlohmann::json& value, std::string_view field, std::string_view type);
// The same for a decoder that reads events: kind is "object", "array",
// "string", "number", "bool" or "null".
errors::Error CannotDecode(std::string_view kind, std::string_view field, std::string_view type);

// Decodes the list of records under key into out with decode(ObjectReader,
// Record&) -> Status: null or missing leaves it empty, a null element is an
// empty record, anything but an object is an error naming the field and type.
template <class Record, class Decode>
errors::Status DecodeRecords(const ObjectReader& parent, std::string_view key, std::string_view type,
                             std::vector<Record>& out, Decode decode) {
  const nlohmann::json* list = parent.Find(key);
  if (list == nullptr || list->is_null()) return {};
  if (!list->is_array()) return errors::Fail(CannotDecode(*list, key, fmt::format("[]{}", type)));
  out.clear();
  out.reserve(list->size());
  for (const nlohmann::json& element : *list) {
    Record& record = out.emplace_back();
    if (element.is_null()) continue;
    if (!element.is_object()) return errors::Fail(CannotDecode(element, key, type));
    if (auto status = decode(ObjectReader(element), record); !status) return status;
  }
  return {};
}

}  // namespace kavenor::jsontext
