/*
 * Implements lookup, layering, pruning and dotted-path writes on the settings tree. Merge and
 * SetPath change the tree they are given, while Pruned builds a new one. Merge and Pruned recurse
 * into objects but treat lists as single values.
 */
#include "pkg/runtime/appconfig/settings.hpp"

#include <utility>

namespace kavenor::appconfig {

std::string_view KindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kBool:
      return "boolean";
    case Value::Kind::kInt:
      return "integer";
    case Value::Kind::kFloat:
      return "number";
    case Value::Kind::kText:
      return "text";
    case Value::Kind::kList:
      return "list";
    case Value::Kind::kObject:
      return "object";
  }
  return "unknown";
}

const Value* Find(const Object& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

void Merge(Object& base, const Object& overlay) {
  for (const auto& [key, value] : overlay) {
    auto it = base.find(key);
    if (it == base.end()) {
      base.emplace(key, value);
      continue;
    }
    Value& current = it->second;
    if (current.is_object()) {
      // A null, text or list in the overlay leaves the section untouched; a null over a scalar
      // does replace it below.
      if (value.is_object()) Merge(current.AsObject(), value.AsObject());
      continue;
    }
    current = value;
  }
}

Object Pruned(const Object& tree) {
  Object out;
  for (const auto& [key, value] : tree) {
    if (value.is_null()) continue;
    if (value.is_object()) {
      Object child = Pruned(value.AsObject());
      // The child is pruned before the emptiness test, so {a: {b: null}} loses a as well.
      if (!child.empty()) out.emplace(key, std::move(child));
      continue;
    }
    out.emplace(key, value);
  }
  return out;
}

void SetPath(Object& tree, std::string_view dotted_path, Value value) {
  Object* level = &tree;
  while (true) {
    size_t dot = dotted_path.find('.');
    std::string key(dotted_path.substr(0, dot));
    if (dot == std::string_view::npos) {
      (*level)[key] = std::move(value);
      return;
    }
    Value& next = (*level)[key];
    // A level just created by operator[] is null, so this covers new and non-object levels alike.
    // Writing a.b over a = 1 discards the 1.
    if (!next.is_object()) next = Object{};
    level = &next.AsObject();
    dotted_path.remove_prefix(dot + 1);
  }
}

}  // namespace kavenor::appconfig
