/*
 * Classifies HTML names for the code that walks tags. Tag names go through one map to the raw-text
 * element they open, and attribute names through another to the kind of their value. Attribute
 * names missing from the map are judged by their spelling, so a custom name can still count as
 * script or a URL. Both lookups lower-case the name first and need the maps that the start-up
 * builds.
 */
#include "tools/strip/html_names.h"

#include "tools/strip/fault.h"
#include "tools/strip/lower.h"

namespace tarn::strip {

// Null until the start-up sets them; constant initialisation makes that null visible even to code
// that runs during static initialisation.
constinit const std::unordered_map<std::string_view, element>* elementNameMap = nullptr;
constinit const std::unordered_map<std::string_view, contentType>* attrTypeMap = nullptr;

namespace {
constexpr contentType P = contentTypePlain;
constexpr contentType C = contentTypeCSS;
constexpr contentType H = contentTypeHTML;
constexpr contentType U = contentTypeURL;
constexpr contentType X = contentTypeUnsafe;

// Turns a lookup made before start-up into a fault with a message instead of a null dereference.
template <typename M>
const M& built(const M* table) {
  if (table == nullptr) fault("markup module used before the tools start-up");
  return *table;
}
}  // namespace

// Two parallel arrays in alphabetical order, so that a name and its kind stand
// side by side when read.
constinit const std::array<std::string_view, attrTypeCount> attrTypeNames{
    "accept", "accept-charset", "action", "alt", "archive", "async",
    "autocomplete", "autofocus", "autoplay", "background", "border", "challenge",
    "charset", "checked", "cite", "class", "classid", "codebase",
    "cols", "colspan", "content", "contenteditable", "contextmenu", "controls",
    "coords", "crossorigin", "data", "datetime", "default", "defer",
    "dir", "dirname", "disabled", "draggable", "dropzone", "enctype",
    "for", "form", "formaction", "formenctype", "formmethod", "formnovalidate",
    "formtarget", "headers", "height", "hidden", "high", "href",
    "hreflang", "http-equiv", "icon", "id", "ismap", "keytype",
    "kind", "label", "lang", "language", "list", "longdesc",
    "loop", "low", "manifest", "max", "maxlength", "media",
    "mediagroup", "method", "min", "multiple", "name", "novalidate",
    "open", "optimum", "pattern", "placeholder", "poster", "preload",
    "profile", "pubdate", "radiogroup", "readonly", "rel", "required",
    "reversed", "rows", "rowspan", "sandbox", "scope", "scoped",
    "seamless", "selected", "shape", "size", "sizes", "span",
    "spellcheck", "src", "srcdoc", "srclang", "start", "step",
    "style", "tabindex", "target", "title", "type", "usemap",
    "value", "width", "wrap", "xmlns",
};
// Paired with attrTypeNames by index: entry 2 is "action" and U. A name added to one array alone
// shifts every later pair, and a list shorter than attrTypeCount still compiles, padded with empty
// entries.
constinit const std::array<contentType, attrTypeCount> attrTypeValues{
    P, X, U, P, U, X,  // accept .. async
    P, P, P, U, P, X,  // autocomplete .. challenge
    X, P, U, P, U, U,  // charset .. codebase
    P, P, X, P, P, P,  // cols .. controls
    P, X, U, P, P, X,  // coords .. defer
    P, P, P, P, P, X,  // dir .. enctype
    P, X, U, X, X, X,  // for .. formnovalidate
    P, P, P, P, P, U,  // formtarget .. href
    P, X, U, P, P, X,  // hreflang .. keytype
    P, P, P, X, P, U,  // kind .. longdesc
    P, P, U, P, P, P,  // loop .. media
    P, X, P, P, P, X,  // mediagroup .. novalidate
    P, P, X, P, U, P,  // open .. preload
    U, P, P, P, X, P,  // profile .. required
    P, P, P, X, P, P,  // reversed .. scoped
    P, P, P, P, P, P,  // seamless .. span
    P, U, H, P, P, P,  // spellcheck .. step
    C, P, P, P, X, U,  // style .. usemap
    X, P, P, U,        // value .. xmlns
};

element elementOf(std::string_view tagName) {
  const auto& names = built(elementNameMap);
  const Text lowered = toLowerSimple(Text(tagName));
  const auto it = names.find(lowered.view());
  return it == names.end() ? elementNone : it->second;
}

// `n` is a view into `lowered`, which must therefore live until the last lookup.
contentType attrType(std::string_view name) {
  const Text lowered = toLowerSimple(Text(name));
  std::string_view n = lowered.view();
  if (n.starts_with("data-")) {
    // "data-src" is judged as "src", a URL. A colon in the remainder is not treated as a namespace
    // prefix.
    n.remove_prefix(5);
  } else if (const std::size_t colon = n.find(':'); colon != std::string_view::npos) {
    if (n.substr(0, colon) == "xmlns") return contentTypeURL;
    n.remove_prefix(colon + 1);
  }
  const auto& kinds = built(attrTypeMap);
  // The map goes before the guesses below: "srclang" contains "src" but is listed as plain.
  if (const auto it = kinds.find(n); it != kinds.end()) return it->second;
  if (n.starts_with("on")) return contentTypeJS;
  if (n.find("src") != std::string_view::npos || n.find("uri") != std::string_view::npos ||
      n.find("url") != std::string_view::npos) {
    return contentTypeURL;
  }
  return contentTypePlain;
}

}  // namespace tarn::strip
