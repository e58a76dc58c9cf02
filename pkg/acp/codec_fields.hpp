// Building blocks the record codecs share: a lenient field reader, writers
// for optional fields, and tag tables for the protocol's unions. Private to
// this package.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pkg/acp/codec.hpp"

namespace kavenor::acp::detail {

// Reads the fields of one JSON object; the first missing or malformed
// required field is remembered and reported by Done. Optional fields of the
// wrong type read as unset.
class FieldReader {
 public:
  FieldReader(const Json& j, std::string_view record);

  // The value under key; null when absent, null, or not inside an object.
  const Json* Find(std::string_view key) const;

  void RequiredString(std::string_view key, std::string& out);
  void String(std::string_view key, std::string& out);
  void String(std::string_view key, std::optional<std::string>& out);
  void Bool(std::string_view key, bool& out);
  bool Int(std::string_view key, int64_t& out);
  void Int(std::string_view key, std::optional<int64_t>& out);
  void RequiredInt(std::string_view key, int64_t& out);
  void RequiredInt(std::string_view key, int& out);
  void RequiredUint(std::string_view key, uint64_t& out);
  // An array kept as received.
  bool Array(std::string_view key, Json& out);
  void Array(std::string_view key, std::optional<Json>& out);
  void RequiredArray(std::string_view key, Json& out);
  // An object kept as received.
  void Object(std::string_view key, std::optional<Json>& out);
  // The value as received, null when absent.
  void Raw(std::string_view key, Json& out);
  // "_meta", kept only when it is an object.
  void Meta(Json& out);
  void StringList(std::string_view key, std::vector<std::string>& out);

  // A nested record; a required one must be present and decode.
  template <class T>
  void Record(std::string_view key, T& out, bool required) {
    const Json* v = Find(key);
    if (v == nullptr) {
      if (required) Fail(key);
      return;
    }
    if (auto status = FromJson(*v, out); !status && required) Keep(status.error());
  }
  // A nested record that is set only when it decodes.
  template <class T>
  void OptionalRecord(std::string_view key, std::optional<T>& out) {
    const Json* v = Find(key);
    if (v == nullptr) return;
    T value{};
    if (FromJson(*v, value)) out = std::move(value);
  }
  // A list of records. Items that do not decode are skipped, or fail the
  // record when the list is required (as does a missing list).
  template <class T>
  void List(std::string_view key, std::vector<T>& out, bool required) {
    const Json* v = Find(key);
    if (v == nullptr || !v->is_array()) {
      if (required) Fail(key);
      return;
    }
    for (const Json& item : *v) {
      T value{};
      if (auto status = FromJson(item, value); !status) {
        if (required) Keep(status.error());
        continue;
      }
      out.push_back(std::move(value));
    }
  }

  // A list that is set when key holds an array, without the items that do
  // not decode.
  template <class T>
  void OptionalList(std::string_view key, std::optional<std::vector<T>>& out) {
    const Json* v = Find(key);
    if (v == nullptr || !v->is_array()) return;
    out.emplace();
    List(key, *out, false);
  }

  void Fail(std::string_view key);
  [[nodiscard]] errors::Status Done() const;

 private:
  void Keep(errors::Error err);

  const Json& j_;
  std::string_view record_;
  errors::Error err_;
};

// The writers below leave a field out when it is unset.
void PutMeta(Json& j, const Json& meta);
// Raw JSON: left out when null.
void PutRaw(Json& j, std::string_view key, const Json& value);
void PutNonEmpty(Json& j, std::string_view key, const std::string& value);

template <class T>
void PutOptional(Json& j, std::string_view key, const std::optional<T>& value) {
  if (value) j[std::string(key)] = *value;
}

template <class T>
void PutRecord(Json& j, std::string_view key, const std::optional<T>& value) {
  if (value) j[std::string(key)] = ToJson(*value);
}

// j with "_meta" added when meta is an object.
inline Json WithMeta(Json j, const Json& meta) {
  PutMeta(j, meta);
  return j;
}

template <class T>
Json ListJson(const std::vector<T>& items) {
  Json list = Json::array();
  for (const T& item : items) list.push_back(ToJson(item));
  return list;
}

// One alternative of a protocol union: the tag naming it on the wire and the
// member of the union record that holds it.
template <class Union, class T>
struct Alternative {
  std::string_view tag;
  std::optional<T> Union::*member;
};

// The first alternative set in v, encoded with its tag under tag_key; null
// when none is set.
template <class Union, class... T>
Json WriteTagged(const Union& v, std::string_view tag_key, const std::tuple<Alternative<Union, T>...>& alternatives) {
  Json j;
  auto write = [&](const auto& alternative) {
    const auto& slot = v.*alternative.member;
    if (!slot) return false;
    j = ToJson(*slot);
    j[std::string(tag_key)] = alternative.tag;
    return true;
  };
  std::apply([&](const auto&... each) { (write(each) || ...); }, alternatives);
  return j;
}

// What a union does with an alternative whose fields do not decode.
enum class BadAlternative {
  kFails,           // the union fails with the alternative's error
  kReadsAsUnknown,  // the union is left with no member set
};

// Decodes j into the alternative whose tag is tag; an unknown tag leaves
// every member unset.
template <class Union, class... T>
[[nodiscard]] errors::Status ReadTagged(const Json& j, std::string_view tag, Union& out, BadAlternative bad,
                                        const std::tuple<Alternative<Union, T>...>& alternatives) {
  errors::Status status;
  auto read = [&](const auto& alternative) {
    if (alternative.tag != tag) return false;
    typename std::remove_reference_t<decltype(out.*alternative.member)>::value_type value{};
    if (auto decoded = FromJson(j, value); !decoded) {
      if (bad == BadAlternative::kFails) status = std::move(decoded);
      return true;
    }
    out.*alternative.member = std::move(value);
    return true;
  };
  std::apply([&](const auto&... each) { (read(each) || ...); }, alternatives);
  return status;
}

// --- records described once ---
//
// Most records are a list of members, each read and written by its type:
// strings, numbers, booleans and nested records as they are, optional
// members only when set, JSON values when not null, "_meta" only when it is
// an object, lists of records as arrays. Such a record is described by a
// RecordFields table from which both directions are derived.

enum class Presence {
  kOptional,  // may be missing; a value of the wrong type reads as unset
  kRequired,  // missing or of the wrong type fails the record
  kNonEmpty,  // optional, and written only when not empty
};

// Shorthand for the many required members of the wire tables.
inline constexpr Presence kRequired = Presence::kRequired;

inline constexpr std::string_view kMetaKey = "_meta";

template <class Record, class T>
struct Field {
  std::string_view key;
  T Record::*member;
  Presence presence = Presence::kOptional;
};

// The members of Record in the order they are read; the first required one
// that fails names the record in the error.
template <class Record, class... T>
struct RecordFields {
  std::string_view record;
  std::tuple<Field<Record, T>...> fields;
};

template <class Record, class... T>
constexpr RecordFields<Record, T...> Describe(std::string_view record, Field<Record, T>... fields) {
  return {record, std::tuple<Field<Record, T>...>{fields...}};
}

void ReadField(FieldReader& r, std::string_view key, std::string& out, Presence presence);
void ReadField(FieldReader& r, std::string_view key, std::optional<std::string>& out, Presence presence);
void ReadField(FieldReader& r, std::string_view key, bool& out, Presence presence);
void ReadField(FieldReader& r, std::string_view key, int& out, Presence presence);
void ReadField(FieldReader& r, std::string_view key, int64_t& out, Presence presence);
void ReadField(FieldReader& r, std::string_view key, std::optional<int64_t>& out, Presence presence);
void ReadField(FieldReader& r, std::string_view key, uint64_t& out, Presence presence);
void ReadField(FieldReader& r, std::string_view key, std::vector<std::string>& out, Presence presence);
void ReadField(FieldReader& r, std::string_view key, Json& out, Presence presence);

template <class T>
void ReadField(FieldReader& r, std::string_view key, std::vector<T>& out, Presence presence) {
  r.List(key, out, presence == Presence::kRequired);
}

template <class T>
void ReadField(FieldReader& r, std::string_view key, std::optional<T>& out, Presence /*presence*/) {
  r.OptionalRecord(key, out);
}

template <class T>
void ReadField(FieldReader& r, std::string_view key, T& out, Presence presence) {
  r.Record(key, out, presence == Presence::kRequired);
}

// A member's value on the wire.
inline Json WireValue(const std::string& v) { return v; }
inline Json WireValue(bool v) { return v; }
inline Json WireValue(int v) { return v; }
inline Json WireValue(int64_t v) { return v; }
inline Json WireValue(uint64_t v) { return v; }
inline Json WireValue(const std::vector<std::string>& v) { return v; }

template <class T>
Json WireValue(const std::vector<T>& v) {
  return ListJson(v);
}

template <class T>
Json WireValue(const T& v) {
  return ToJson(v);
}

void WriteField(Json& j, std::string_view key, const std::string& value, Presence presence);
void WriteField(Json& j, std::string_view key, const Json& value, Presence presence);

template <class T>
void WriteField(Json& j, std::string_view key, const std::optional<T>& value, Presence /*presence*/) {
  if (value) j[std::string(key)] = WireValue(*value);
}

template <class T>
void WriteField(Json& j, std::string_view key, const T& value, Presence /*presence*/) {
  j[std::string(key)] = WireValue(value);
}

template <class Record, class... T>
[[nodiscard]] errors::Status ReadRecord(const RecordFields<Record, T...>& description, const Json& j, Record& out) {
  FieldReader r(j, description.record);
  std::apply([&](const auto&... field) { (ReadField(r, field.key, out.*field.member, field.presence), ...); },
             description.fields);
  return r.Done();
}

template <class Record, class... T>
Json WriteRecord(const RecordFields<Record, T...>& description, const Record& v) {
  Json j = Json::object();
  std::apply([&](const auto&... field) { (WriteField(j, field.key, v.*field.member, field.presence), ...); },
             description.fields);
  return j;
}

}  // namespace kavenor::acp::detail
