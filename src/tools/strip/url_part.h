// How far into a URL a walk has come, judged from the URL text passed over.
#pragma once

#include <string_view>

#include "tools/strip/context.h"

namespace tarn::strip {

// What of a URL's text matters for its urlPart. Texts can be judged piece by
// piece: the features of two pieces together are those of each, or-ed.
struct urlTextFeatures {
  bool queryOrFrag = false;  // holds '#' or '?'
  bool nonSpace = false;     // holds a byte other than space, TAB, LF, FF, CR

  void add(std::string_view s);
  void add(urlTextFeatures f) {
    queryOrFrag = queryOrFrag || f.queryOrFrag;
    nonSpace = nonSpace || f.nonSpace;
  }
};

// A '#' or '?' means the query or fragment; else any other text after none
// means the part before the query. Otherwise the part does not change.
constexpr urlPart nextURLPart(urlPart part, urlTextFeatures f) {
  if (f.queryOrFrag) return urlPartQueryOrFrag;
  if (f.nonSpace && part == urlPartNone) return urlPartPreQuery;
  return part;
}

}  // namespace tarn::strip
