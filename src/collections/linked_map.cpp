/*
 * Keeps a hash map and a list of its keys side by side, so that entries can be looked up by key
 * and printed in the order they were added. Lookups, lengths and the query string go straight to
 * the inner map, while ToString walks linkedKeys. Adding and removing change the map first and the
 * key list after it.
 */
#include "collections/linked_map.h"

#include <algorithm>
#include <utility>

namespace tarn::collections {

void TarnLinkedMap::SetValue(std::string_view key, Value value) {
  if (!TarnMap) TarnMap = std::make_shared<collections::TarnMap>(NewMap());
  if (TarnMap->HasKey(key)) return;
  TarnMap->Map.emplace(std::string(key), std::move(value));
  linkedKeys.emplace_back(key);
}

bool TarnLinkedMap::HasKey(std::string_view key) const { return TarnMap && TarnMap->HasKey(key); }

std::string TarnLinkedMap::StringValueOrDefault(std::string_view key,
                                                std::string defaultValue) const {
  if (!TarnMap) return defaultValue;
  return TarnMap->StringValueOrDefault(key, std::move(defaultValue));
}

bool TarnLinkedMap::IsEmpty() const { return !TarnMap || TarnMap->IsEmpty(); }

bool TarnLinkedMap::IsNull(std::string_view key) const { return !TarnMap || TarnMap->IsNull(key); }

std::size_t TarnLinkedMap::Length() const { return TarnMap ? TarnMap->Length() : 0; }

TextResult TarnLinkedMap::TarnMapToURLQueryString() const {
  // The query string follows the inner map's sorted key order, not linkedKeys.
  if (!TarnMap) return TextResult::Of({});
  return TarnMap->TarnMapToURLQueryString();
}

bool TarnLinkedMap::Remove(std::string_view key) {
  if (!TarnMap || !TarnMap->Remove(key)) return false;
  // The search is linear in the number of keys; erasing keeps the order of the rest.
  auto it = std::find(linkedKeys.begin(), linkedKeys.end(), key);
  if (it != linkedKeys.end()) linkedKeys.erase(it);
  return true;
}

void TarnLinkedMap::Clear() {
  if (TarnMap) TarnMap->Clear();
  linkedKeys.clear();
}

std::string TarnLinkedMap::ToString() const {
  std::string out = "{";
  bool first = true;
  for (const auto& key : linkedKeys) {
    if (!TarnMap) break;
    auto it = TarnMap->Map.find(key);
    // A key whose entry is gone from the shared map, say removed through another copy, is passed
    // over.
    if (it == TarnMap->Map.end()) continue;
    if (!first) out += ", ";
    first = false;
    out += key;
    out += ": ";
    out += displayValue(it->second);
  }
  out += '}';
  return out;
}

TarnLinkedMap NewLinkedMap() { return TarnLinkedMap{}; }

}  // namespace tarn::collections
