/*
 * Points the module's global table pointers at tables held in function-local statics. Each table
 * is built on the first call of its step, and a later call only stores the same address again. No
 * step here reads what another has built. The string keys are views of text that outlives the
 * tables, which own none of it.
 */
#include "tools/strip/startup.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "tools/strip/capability.h"
#include "tools/strip/css.h"
#include "tools/strip/html.h"
#include "tools/strip/html_names.h"
#include "tools/strip/js.h"
#include "tools/strip/js_context.h"
#include "tools/strip/registry.h"
#include "tools/strip/url.h"

namespace tarn::strip {

// The names on the left must be spelled as in BuildFuncMap, since the tables are linked by string
// alone. Several escapers may share one equivalent: four map to "html" and two to "urlquery".
void BuildEscaperEquivalences() {
  // Function-local tables, as in the other steps: a repeated start-up points
  // at the same ones again.
  static const equivEscapersTable equivalences{
      {"html_template_attrescaper", "html"},    {"html_template_htmlescaper", "html"},
      {"html_template_nospaceescaper", "html"}, {"html_template_rcdataescaper", "html"},
      {"html_template_urlescaper", "urlquery"}, {"html_template_urlnormalizer", "urlquery"},
  };
  equivEscapers = &equivalences;

  // The outer name is the escaper that ran first, the inner names those that add nothing after it.
  // The relation has a direction: the URL normalizer is redundant after the URL escaper, but has
  // no entry of its own for the reverse.
  static const redundantFuncsTable redundant = [] {
    using set = std::unordered_map<std::string_view, bool>;
    set afterComment{{"html_template_attrescaper", true},
                     {"html_template_nospaceescaper", true},
                     {"html_template_htmlescaper", true}};
    set afterCSS{{"html_template_attrescaper", true}};
    set afterJSRegexp{{"html_template_attrescaper", true}};
    set afterJSStr{{"html_template_attrescaper", true}};
    set afterURL{{"html_template_urlnormalizer", true}};
    redundantFuncsTable t;
    t.emplace("html_template_commentescaper", std::move(afterComment));
    t.emplace("html_template_cssescaper", std::move(afterCSS));
    t.emplace("html_template_jsregexpescaper", std::move(afterJSRegexp));
    t.emplace("html_template_jsstrescaper", std::move(afterJSStr));
    t.emplace("html_template_urlescaper", std::move(afterURL));
    return t;
  }();
  redundantFuncs = &redundant;
}

void BuildElementAndAttrTables() {
  // Keys match exactly, so a lookup of "SCRIPT" finds nothing.
  static const std::unordered_map<std::string_view, element> elements{
      {"script", elementScript},
      {"style", elementStyle},
      {"textarea", elementTextarea},
      {"title", elementTitle},
  };
  elementNameMap = &elements;

  static const std::unordered_map<std::string_view, contentType> attrs = [] {
    std::unordered_map<std::string_view, contentType> t;
    t.reserve(attrTypeCount);
    // The two arrays are parallel: a name and its type share an index, so an insertion in one
    // needs the same insertion in the other. If a name occurs twice, emplace keeps the first.
    for (std::size_t i = 0; i < attrTypeCount; ++i) t.emplace(attrTypeNames[i], attrTypeValues[i]);
    return t;
  }();
  attrTypeMap = &attrs;
}

void BuildValueCapabilities() {
  // Constant-initialized, so the descriptors exist before any call and this step only publishes
  // their addresses.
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
  // The JSON encoder passes this descriptor to implements to find values that supply their own
  // text.
  static constexpr capabilityDescriptor ownJSON{"own JSON text", Capability::OwnJSON};
  regexpPrecederKeywords = &keywords;
  jsonMarshalType = &ownJSON;
}

void BuildFuncMap() {
  static const funcMapTable escapers = [] {
    funcMapTable t;
    // Matches the number of entries below, so the table does not rehash while it is filled. A
    // second entry under the same name would be ignored without notice.
    t.reserve(14);
    t.emplace("html_template_attrescaper", attrEscaper);
    t.emplace("html_template_commentescaper", commentEscaper);
    t.emplace("html_template_cssescaper", cssEscaper);
    t.emplace("html_template_cssvaluefilter", cssValueFilter);
    t.emplace("html_template_htmlnamefilter", htmlNameFilter);
    t.emplace("html_template_htmlescaper", htmlEscaper);
    t.emplace("html_template_jsregexpescaper", jsRegexpEscaper);
    t.emplace("html_template_jsstrescaper", jsStrEscaper);
    t.emplace("html_template_jsvalescaper", jsValEscaper);
    t.emplace("html_template_nospaceescaper", htmlNospaceEscaper);
    t.emplace("html_template_rcdataescaper", rcdataEscaper);
    t.emplace("html_template_urlescaper", urlEscaper);
    t.emplace("html_template_urlfilter", urlFilter);
    t.emplace("html_template_urlnormalizer", urlNormalizer);
    return t;
  }();
  funcMap = &escapers;
}

}  // namespace tarn::strip
