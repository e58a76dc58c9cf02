// The settings tree every configuration source is turned into: YAML scalars
// resolved to typed values, maps keyed by lower-case text (except the data
// maps named by KeepsKeyCase), and the merge rules used to layer documents.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kavenor::appconfig {

class Value;
using List = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

class Value {
 public:
  enum class Kind { kNull, kBool, kInt, kFloat, kText, kList, kObject };

  Value() = default;
  Value(bool b) : data_(b) {}
  Value(int i) : data_(int64_t{i}) {}
  Value(int64_t i) : data_(i) {}
  Value(double f) : data_(f) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(List list) : data_(std::move(list)) {}
  Value(Object object) : data_(std::move(object)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_object() const { return kind() == Kind::kObject; }
  bool is_list() const { return kind() == Kind::kList; }
  bool is_text() const { return kind() == Kind::kText; }

  // Accessors for the held kind; calling one for another kind is a bug.
  bool AsBool() const { return std::get<bool>(data_); }
  int64_t AsInt() const { return std::get<int64_t>(data_); }
  double AsFloat() const { return std::get<double>(data_); }
  const std::string& AsText() const { return std::get<std::string>(data_); }
  const List& AsList() const { return std::get<List>(data_); }
  const Object& AsObject() const { return std::get<Object>(data_); }
  Object& AsObject() { return std::get<Object>(data_); }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, List, Object> data_;
};

// A short name of the value's kind for error messages ("text", "list", ...).
std::string_view KindName(Value::Kind kind);

// The value stored under key, or null when there is none.
const Value* Find(const Object& object, std::string_view key);

// Layers overlay over base. Both sides hold normalised keys, so comparing
// them as stored compares settings keys without regard to case. Objects merge
// recursively, an object in the base survives an overlay value that is not an
// object, anything else is replaced (lists whole) and new keys are added.
void Merge(Object& base, const Object& overlay);

// A copy without null values and without objects that are (or become) empty,
// at every depth. Values inside lists are kept as they are.
Object Pruned(const Object& tree);

// Stores value at the dotted path, creating (or replacing non-object)
// intermediate levels as needed.
void SetPath(Object& tree, std::string_view dotted_path, Value value);

}  // namespace kavenor::appconfig
