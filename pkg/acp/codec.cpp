/*
 * Reads and writes single members of JSON records. On decoding, ReadField is chosen by the
 * member's C++ type and calls a FieldReader method, which looks up the key through Find and checks
 * its JSON type. A failing required member goes through Fail to Keep, which holds the first error
 * until Done returns it. Reading goes on after an error, so callers have to check Done before
 * relying on the record. On encoding, the Put and WriteField functions add keys to an object and
 * leave out unset values.
 */
#include "pkg/acp/codec.hpp"

#include "pkg/acp/codec_fields.hpp"

namespace kavenor::acp {

// The replace handler matters: with nlohmann's default strict handler, dump throws on invalid
// UTF-8.
std::string Compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

namespace detail {

// A non-object does not stop the reader: Find then returns null for every key, and since the first
// error is kept, Done still reports "not an object". The reader holds a reference to j, which must
// outlive it.
FieldReader::FieldReader(const Json& j, std::string_view record) : j_(j), record_(record) {
  if (!j.is_object()) err_ = errors::Errorf("acp: decode {}: not an object", record);
}

// The pointer leads into the document, not to a copy, so it is valid only while that document is
// alive and unchanged. A required key holding null fails like a missing one.
const Json* FieldReader::Find(std::string_view key) const {
  if (!j_.is_object()) return nullptr;
  auto it = j_.find(key);
  if (it == j_.end() || it->is_null()) return nullptr;
  return &*it;
}

void FieldReader::RequiredString(std::string_view key, std::string& out) {
  const Json* v = Find(key);
  if (v != nullptr && v->is_string()) {
    out = v->get<std::string>();
  } else {
    Fail(key);
  }
}

void FieldReader::String(std::string_view key, std::string& out) {
  if (const Json* v = Find(key); v != nullptr && v->is_string()) out = v->get<std::string>();
}

void FieldReader::String(std::string_view key, std::optional<std::string>& out) {
  if (const Json* v = Find(key); v != nullptr && v->is_string()) out = v->get<std::string>();
}

void FieldReader::Bool(std::string_view key, bool& out) {
  if (const Json* v = Find(key); v != nullptr && v->is_boolean()) out = v->get<bool>();
}

// Accepts 5 and -5 but not 5.0, which nlohmann parses as a float. When it returns false, out is
// untouched.
bool FieldReader::Int(std::string_view key, int64_t& out) {
  const Json* v = Find(key);
  if (v == nullptr || !v->is_number_integer()) return false;
  out = v->is_number_unsigned() ? static_cast<int64_t>(v->get<uint64_t>()) : v->get<int64_t>();
  return true;
}

void FieldReader::Int(std::string_view key, std::optional<int64_t>& out) {
  int64_t value = 0;
  if (Int(key, value)) out = value;
}

void FieldReader::RequiredInt(std::string_view key, int64_t& out) {
  if (!Int(key, out)) Fail(key);
}

void FieldReader::RequiredInt(std::string_view key, int& out) {
  int64_t value = 0;
  RequiredInt(key, value);
  out = static_cast<int>(value);
}

// Parsed non-negative integers are stored as unsigned, so 7 passes and -7 fails.
void FieldReader::RequiredUint(std::string_view key, uint64_t& out) {
  if (const Json* v = Find(key); v != nullptr && v->is_number_unsigned()) {
    out = v->get<uint64_t>();
  } else {
    Fail(key);
  }
}

bool FieldReader::Array(std::string_view key, Json& out) {
  const Json* v = Find(key);
  if (v == nullptr || !v->is_array()) return false;
  out = *v;
  return true;
}

void FieldReader::Array(std::string_view key, std::optional<Json>& out) {
  if (const Json* v = Find(key); v != nullptr && v->is_array()) out = *v;
}

void FieldReader::RequiredArray(std::string_view key, Json& out) {
  if (!Array(key, out)) Fail(key);
}

void FieldReader::Object(std::string_view key, std::optional<Json>& out) {
  if (const Json* v = Find(key); v != nullptr && v->is_object()) out = *v;
}

void FieldReader::Raw(std::string_view key, Json& out) {
  if (const Json* v = Find(key)) out = *v;
}

void FieldReader::Meta(Json& out) {
  if (const Json* v = Find("_meta"); v != nullptr && v->is_object()) out = *v;
}

// Appends to out without clearing it and skips items that are not strings: ["a", 1, "b"] adds "a"
// and "b".
void FieldReader::StringList(std::string_view key, std::vector<std::string>& out) {
  const Json* v = Find(key);
  if (v == nullptr || !v->is_array()) return;
  for (const Json& item : *v) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
}

void FieldReader::Fail(std::string_view key) {
  Keep(errors::Errorf("acp: decode {}: missing or invalid \"{}\"", record_, key));
}

void FieldReader::Keep(errors::Error err) {
  if (!err_) err_ = std::move(err);
}

errors::Status FieldReader::Done() const {
  if (err_) return errors::Fail(err_);
  return {};
}

void PutMeta(Json& j, const Json& meta) {
  if (meta.is_object()) j["_meta"] = meta;
}

void PutRaw(Json& j, std::string_view key, const Json& value) {
  if (!value.is_null()) j[std::string(key)] = value;
}

void PutNonEmpty(Json& j, std::string_view key, const std::string& value) {
  if (!value.empty()) j[std::string(key)] = value;
}

// kNonEmpty matters only when writing; here it reads like kOptional.
void ReadField(FieldReader& r, std::string_view key, std::string& out, Presence presence) {
  if (presence == Presence::kRequired) {
    r.RequiredString(key, out);
  } else {
    r.String(key, out);
  }
}

// Presence is ignored, so marking such a member kRequired would not make a missing key fail. The
// same holds for the bool, optional integer, string list and Json overloads below.
void ReadField(FieldReader& r, std::string_view key, std::optional<std::string>& out, Presence /*presence*/) {
  r.String(key, out);
}

void ReadField(FieldReader& r, std::string_view key, bool& out, Presence /*presence*/) { r.Bool(key, out); }

void ReadField(FieldReader& r, std::string_view key, int& out, Presence presence) {
  if (presence == Presence::kRequired) {
    r.RequiredInt(key, out);
  } else if (int64_t value = 0; r.Int(key, value)) {
    out = static_cast<int>(value);
  }
}

void ReadField(FieldReader& r, std::string_view key, int64_t& out, Presence presence) {
  if (presence == Presence::kRequired) {
    r.RequiredInt(key, out);
  } else {
    r.Int(key, out);
  }
}

void ReadField(FieldReader& r, std::string_view key, std::optional<int64_t>& out, Presence /*presence*/) {
  r.Int(key, out);
}

void ReadField(FieldReader& r, std::string_view key, uint64_t& out, Presence presence) {
  if (presence == Presence::kRequired) {
    r.RequiredUint(key, out);
  } else if (const Json* v = r.Find(key); v != nullptr && v->is_number_unsigned()) {
    out = v->get<uint64_t>();
  }
}

void ReadField(FieldReader& r, std::string_view key, std::vector<std::string>& out, Presence /*presence*/) {
  r.StringList(key, out);
}

void ReadField(FieldReader& r, std::string_view key, Json& out, Presence /*presence*/) {
  if (key == kMetaKey) {
    r.Meta(out);
  } else {
    r.Raw(key, out);
  }
}

// Unless marked kNonEmpty, an empty string is written as "" rather than left out.
void WriteField(Json& j, std::string_view key, const std::string& value, Presence presence) {
  if (presence == Presence::kNonEmpty) {
    PutNonEmpty(j, key, value);
  } else {
    j[std::string(key)] = value;
  }
}

void WriteField(Json& j, std::string_view key, const Json& value, Presence /*presence*/) {
  if (key == kMetaKey) {
    PutMeta(j, value);
  } else {
    PutRaw(j, key, value);
  }
}

}  // namespace detail
}  // namespace kavenor::acp
