#include "tools/strip/html_scan.h"
#include "tools/strip/transition.h"
#include "tools/strip/url_part.h"

namespace tarn::strip {

void urlTextFeatures::add(std::string_view s) {
  for (const char b : s) {
    if (b == '#' || b == '?') {
      queryOrFrag = true;
      nonSpace = true;
      return;
    }
    if (!isHTMLSpace(static_cast<unsigned char>(b))) nonSpace = true;
  }
}

transitionResult tURL(const context& c, std::string_view s) {
  urlTextFeatures f;
  f.add(s);
  context d = c;
  d.urlPart = nextURLPart(c.urlPart, f);
  // The value's end is the driver's business: it knows the delimiter.
  return {d, s.size()};
}

}  // namespace tarn::strip
