#include "tools/strip/transition.h"

namespace tarn::strip {

constinit const std::array<transitionFn, stateCount> transitionFunc{
    tText,         // stateText
    tTag,          // stateTag
    tAttrName,     // stateAttrName
    tAfterName,    // stateAfterName
    tBeforeValue,  // stateBeforeValue
    tHTMLCmt,      // stateHTMLCmt
    tSpecialTagEnd,  // stateRCDATA
    tAttr,         // stateAttr
    tURL,          // stateURL
    tJS,           // stateJS
    tJSDelimited,  // stateJSDqStr
    tJSDelimited,  // stateJSSqStr
    tJSDelimited,  // stateJSRegexp
    tBlockCmt,     // stateJSBlockCmt
    tLineCmt,      // stateJSLineCmt
    tCSS,          // stateCSS
    tCSSStr,       // stateCSSDqStr
    tCSSStr,       // stateCSSSqStr
    tCSSStr,       // stateCSSDqURL
    tCSSStr,       // stateCSSSqURL
    tCSSStr,       // stateCSSURL
    tBlockCmt,     // stateCSSBlockCmt
    tLineCmt,      // stateCSSLineCmt
    tError,        // stateError
};

}  // namespace tarn::strip
