// Decoding of a settings tree into records, by field key and with weak
// typing: text from numbers and booleans, numbers and booleans from text,
// a text split at "," (pieces untrimmed) for a list of text, a single
// scalar as a one-element list, durations from text such as "1m30s", and
// keys without a field ignored. Every failure is collected; the caller gets
// all of them at once.
//
// A record type takes part by specialising Codec:
//
//   template <> struct Codec<MyRecord> {
//     static void Decode(Decoder& d, const Value& v, MyRecord& r) {
//       FieldReader(d, v).Read("name", r.Name).Read("limit", r.Limit);
//     }
//   };
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/errors/errors.hpp"
#include "pkg/runtime/appconfig/settings.hpp"

namespace kavenor::appconfig {

template <class T>
struct Codec;

// Tracks where in the tree decoding is, and what failed.
class Decoder {
 public:
  template <class T>
  void Decode(const Value& value, T& out) {
    Codec<T>::Decode(*this, value, out);
  }
  // Decodes a child, named by appending suffix (".key", "[key]", "[0]").
  template <class T>
  void DecodeChild(std::string_view suffix, const Value& value, T& out) {
    const size_t length = path_.size();
    path_.append(suffix);
    Decode(value, out);
    path_.resize(length);
  }

  // The current location as a dotted path ('' at the top).
  const std::string& path() const { return path_; }
  // Records a failure; text says what went wrong at path().
  void Fail(std::string text) { failures_.push_back(std::move(text)); }
  void FailExpected(std::string_view expected, const Value& got);

  // All failures as one error ("N error(s) decoding:" and one sorted
  // "* ..." line each), or none.
  errors::Error Result() const;

 private:
  std::string path_;
  std::vector<std::string> failures_;
};

// Reads the fields of one record from an object. Null leaves the record as
// it is; any other non-object is a failure.
class FieldReader {
 public:
  FieldReader(Decoder& decoder, const Value& value);

  template <class T>
  FieldReader& Read(std::string_view key, T& field) {
    if (object_ == nullptr) return *this;
    const Value* value = Find(*object_, key);
    if (value == nullptr) return *this;
    std::string suffix = decoder_.path().empty() ? std::string(key) : "." + std::string(key);
    decoder_.DecodeChild(suffix, *value, field);
    return *this;
  }

 private:
  Decoder& decoder_;
  const Object* object_ = nullptr;
};

template <>
struct Codec<std::string> {
  static void Decode(Decoder& d, const Value& v, std::string& out);
};
template <>
struct Codec<int64_t> {
  static void Decode(Decoder& d, const Value& v, int64_t& out);
};
template <>
struct Codec<bool> {
  static void Decode(Decoder& d, const Value& v, bool& out);
};
template <>
struct Codec<std::chrono::nanoseconds> {
  static void Decode(Decoder& d, const Value& v, std::chrono::nanoseconds& out);
};
template <>
struct Codec<std::vector<std::string>> {
  static void Decode(Decoder& d, const Value& v, std::vector<std::string>& out);
};

template <class T>
struct Codec<std::optional<T>> {
  static void Decode(Decoder& d, const Value& v, std::optional<T>& out) {
    if (v.is_null()) return;
    if (!out) out.emplace();
    d.Decode(v, *out);
  }
};

// A list of maps decodes as their entries taken in order, a later entry
// replacing an earlier one of the same key (so an empty list is an empty
// map).
template <class T>
struct Codec<std::map<std::string, T>> {
  static void Decode(Decoder& d, const Value& v, std::map<std::string, T>& out) {
    if (v.is_null()) return;
    if (v.is_list()) {
      const List& items = v.AsList();
      for (const Value& item : items) {
        if (!item.is_object()) {
          d.FailExpected("a map", v);
          return;
        }
      }
      for (const Value& item : items) {
        std::map<std::string, T> part;
        DecodeEntries(d, item.AsObject(), part);
        for (auto& [key, entry] : part) out[key] = std::move(entry);
      }
      return;
    }
    if (!v.is_object()) {
      d.FailExpected("a map", v);
      return;
    }
    DecodeEntries(d, v.AsObject(), out);
  }

 private:
  static void DecodeEntries(Decoder& d, const Object& entries, std::map<std::string, T>& out) {
    for (const auto& [key, item] : entries) d.DecodeChild("[" + key + "]", item, out[key]);
  }
};

// Decodes settings into target; failures read "decode settings: ...".
// Settings are taken by value: a caller done with them moves them in
// instead of copying the whole tree.
template <class T>
errors::Status DecodeSettings(Object settings, T& target) {
  Decoder decoder;
  decoder.Decode(Value(std::move(settings)), target);
  if (errors::Error failure = decoder.Result()) return errors::Fail(errors::Wrap(failure, "decode settings"));
  return {};
}

}  // namespace kavenor::appconfig
