// The markup module's share of the tools start-up. Each step builds tables that
// are read-only afterwards; the tools start-up calls them in its fixed order.
#pragma once

namespace tarn::strip {

void BuildEscaperEquivalences();   // equivEscapers, redundantFuncs
void BuildElementAndAttrTables();  // elementNameMap (first), attrTypeMap
void BuildValueCapabilities();     // errorType, fmtStringerType
void BuildJSTables();              // regexpPrecederKeywords, jsonMarshalType
void BuildFuncMap();               // funcMap, the escaper registry

}  // namespace tarn::strip
