// A map from text keys to values of any kind. It has no order; the linked map
// adds one.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "collections/string_value.h"
#include "collections/value.h"

namespace tarn::collections {

// Lets the map be searched with a string_view without building a std::string.
struct TextKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct TarnMap {
  using Entries = std::unordered_map<std::string, Value, TextKeyHash, std::equal_to<>>;

  Entries Map;

  bool HasKey(std::string_view key) const;

  // The entry as text: a text value as it is, anything else through
  // stringValue; the default when the key is missing or the value has no text.
  std::string StringValueOrDefault(std::string_view key, std::string defaultValue) const;

  void Clear();                     // drops every entry
  void Init(Entries entries = {});  // starts over with `entries` (none by default)
  bool IsEmpty() const;
  // True when the key is missing or holds a value without a kind.
  bool IsNull(std::string_view key) const;
  std::size_t Length() const;
  bool Remove(std::string_view key);  // true when there was an entry to remove

  // "k1=v1&k2=v2" with keys in ascending byte order, keys and values encoded as
  // an HTML form would (space as "+", bytes outside A-Z a-z 0-9 * - . _ as
  // %XX). Fails, naming the kind, on the first value (in key order) that has
  // no text form.
  TextResult TarnMapToURLQueryString() const;

  // "{key: value, ...}" with keys in ascending byte order, for reading in a
  // debugger or a log; a value without a text form shows as "<kind>".
  std::string ToString() const;
};

TarnMap NewMap();
// Adopts the given entries (a caller that keeps its own copy passes a copy);
// without entries it is exactly NewMap.
TarnMap NewMapByParam(std::optional<TarnMap::Entries> paramMap = std::nullopt);

// How ToString shows one value; shared with the linked map.
std::string displayValue(const Value& val);

}  // namespace tarn::collections
