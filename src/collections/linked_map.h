// A map that also remembers the order in which keys were first added.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collections/map.h"
#include "collections/value.h"

namespace tarn::collections {

struct TarnLinkedMap {
  // Holds the entries. Copies of a linked map share it, while each copy has its
  // own linkedKeys: add through one copy only. Never null in a map made here;
  // every operation treats a null one as empty.
  std::shared_ptr<collections::TarnMap> TarnMap = std::make_shared<collections::TarnMap>(NewMap());
  // The keys in the order SetValue first added them. Each key of the map stands
  // here once, as long as entries are added through SetValue only.
  std::vector<std::string> linkedKeys;

  // Adds the entry unless the key is present: the first value for a key stays.
  void SetValue(std::string_view key, Value value);

  bool HasKey(std::string_view key) const;
  std::string StringValueOrDefault(std::string_view key, std::string defaultValue) const;
  bool IsEmpty() const;
  bool IsNull(std::string_view key) const;
  std::size_t Length() const;
  TextResult TarnMapToURLQueryString() const;

  // These keep linkedKeys in step with the entries.
  bool Remove(std::string_view key);
  void Clear();

  // "{key: value, ...}" in linkedKeys order.
  std::string ToString() const;
};

TarnLinkedMap NewLinkedMap();

}  // namespace tarn::collections
