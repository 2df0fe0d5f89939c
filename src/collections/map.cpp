/*
 * Stores values under text keys in a hash map and turns them into text. Lookups and removal work
 * on the hash table directly, while the query string and the debug form first go through
 * sortedEntries, so their output does not depend on hash order. Values become text through
 * stringValue, and each caller handles its failure differently: a default, an error passed on, or
 * the kind's name in angle brackets.
 */
#include "collections/map.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tarn::collections {

namespace {

// The pointers refer to entries inside the map, so the result must be used before the map is
// changed or destroyed.
std::vector<const TarnMap::Entries::value_type*> sortedEntries(const TarnMap::Entries& map) {
  std::vector<const TarnMap::Entries::value_type*> out;
  out.reserve(map.size());
  for (const auto& entry : map) out.push_back(&entry);
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->first < b->first; });
  return out;
}

void appendFormEncoded(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (char c : text) {
    // Unsigned, so that a byte from 0x80 up gives a valid index into hex: 0xC3 gives 12 and 3,
    // written as "%C3".
    auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
        b == '*' || b == '-' || b == '.' || b == '_') {
      out += c;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0x0F];
    }
  }
}

}  // namespace

bool TarnMap::HasKey(std::string_view key) const { return Map.find(key) != Map.end(); }

std::string TarnMap::StringValueOrDefault(std::string_view key, std::string defaultValue) const {
  auto it = Map.find(key);
  if (it == Map.end()) return defaultValue;
  if (it->second.kind() == Kind::String) return it->second.Text();
  TextResult text = stringValue(it->second);
  if (!text.ok()) return defaultValue;
  return std::move(text.value);
}

void TarnMap::Clear() { Map.clear(); }

void TarnMap::Init(Entries entries) { Map = std::move(entries); }

bool TarnMap::IsEmpty() const { return Map.empty(); }

bool TarnMap::IsNull(std::string_view key) const {
  auto it = Map.find(key);
  return it == Map.end() || it->second.IsAbsent();
}

std::size_t TarnMap::Length() const { return Map.size(); }

bool TarnMap::Remove(std::string_view key) {
  auto it = Map.find(key);
  if (it == Map.end()) return false;
  Map.erase(it);
  return true;
}

TextResult TarnMap::TarnMapToURLQueryString() const {
  std::string out;
  for (const auto* entry : sortedEntries(Map)) {
    TextResult value = stringValue(entry->second);
    // One failing value discards the pairs built so far.
    if (!value.ok()) return value;
    // Emptiness marks the first pair reliably, since even an empty key with an empty value leaves
    // "=" behind.
    if (!out.empty()) out += '&';
    appendFormEncoded(out, entry->first);
    out += '=';
    appendFormEncoded(out, value.value);
  }
  return TextResult::Of(std::move(out));
}

std::string displayValue(const Value& val) {
  // Answered before stringValue is asked, so a Bool never shows as its kind.
  if (val.kind() == Kind::Bool) return val.Bool() ? "true" : "false";
  TextResult text = stringValue(val);
  if (text.ok()) return std::move(text.value);
  // Appended a piece at a time: GCC 12 warns of an overlapping copy, wrongly,
  // in the one-expression concatenation.
  std::string shown = "<";
  shown += KindName(val.kind());
  shown += '>';
  return shown;
}

std::string TarnMap::ToString() const {
  std::string out = "{";
  bool first = true;
  for (const auto* entry : sortedEntries(Map)) {
    if (!first) out += ", ";
    first = false;
    out += entry->first;
    out += ": ";
    out += displayValue(entry->second);
  }
  out += '}';
  return out;
}

TarnMap NewMap() { return NewMapByParam(); }

TarnMap NewMapByParam(std::optional<TarnMap::Entries> paramMap) {
  TarnMap m;
  if (paramMap) m.Map = std::move(*paramMap);
  return m;
}

}  // namespace tarn::collections
