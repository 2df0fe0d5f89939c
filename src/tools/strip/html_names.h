// What the markup module knows of HTML names: which tag names open raw-text
// elements, and what kind of content each attribute's value holds.
#pragma once

#include <array>
#include <string_view>
#include <unordered_map>

#include "tools/strip/content.h"
#include "tools/strip/context.h"

namespace tarn::strip {

// Lower-case tag name to its raw-text element; a name not in the map is
// elementNone. Built by the tools start-up (BuildElementAndAttrTables).
extern const std::unordered_map<std::string_view, element>* elementNameMap;

// Lower-case attribute name to the kind of its value. Built by the tools
// start-up from attrTypeNames and attrTypeValues, right after elementNameMap.
extern const std::unordered_map<std::string_view, contentType>* attrTypeMap;

inline constexpr std::size_t attrTypeCount = 112;
extern const std::array<std::string_view, attrTypeCount> attrTypeNames;
extern const std::array<contentType, attrTypeCount> attrTypeValues;

// The element a tag name (in any case) opens.
element elementOf(std::string_view tagName);

// The kind of an attribute's value, judged by its name in any case. Unknown
// names starting with "on" hold script, unknown names containing "src", "uri"
// or "url" hold URLs; "data-" is ignored and a namespace prefix dropped (but
// "xmlns:..." declares a URL).
contentType attrType(std::string_view name);

}  // namespace tarn::strip
