#include "tools/strip/startup.h"

#include <string_view>
#include <unordered_set>

#include "tools/strip/capability.h"
#include "tools/strip/js_context.h"

namespace tarn::strip {

void BuildEscaperEquivalences() {}
void BuildElementAndAttrTables() {}

void BuildValueCapabilities() {
  static constexpr capabilityDescriptor error{"error", Capability::Error};
  static constexpr capabilityDescriptor stringer{"text form", Capability::TextForm};
  errorType = &error;
  fmtStringerType = &stringer;
}

void BuildJSTables() {
  // A function-local table: a repeated start-up points at the same one again.
  static const std::unordered_set<std::string_view> keywords{
      "break", "case", "continue", "delete", "do", "else", "finally",
      "in", "instanceof", "return", "throw", "try", "typeof", "void",
  };
  static constexpr capabilityDescriptor ownJSON{"own JSON text", Capability::OwnJSON};
  regexpPrecederKeywords = &keywords;
  jsonMarshalType = &ownJSON;
}

void BuildFuncMap() {}

}  // namespace tarn::strip
