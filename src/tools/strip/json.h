// The JSON encoding behind jsValEscaper: compact, with strings escaped so that
// the text is safe inside HTML and inside a script (no '<', '>', '&', U+2028 or
// U+2029 stands in it as itself).
#pragma once

#include <string>
#include <string_view>

#include "collections/value.h"

namespace tarn::strip {

struct jsonEncoding {
  bool ok = false;
  std::string text;   // when ok
  std::string error;  // when not ok: why the value has no JSON form
};

// An absent value and an empty reference give null; references are followed;
// byte strings give their base64 text; lists give arrays; maps give objects
// with their members in ascending order of their keys; records give objects of
// their exported fields; a value that supplies its own JSON text gives that
// text, validated and compacted. Functions, queues, complex numbers, NaN,
// infinities, values that refer back to themselves and invalid own JSON texts
// have no JSON form.
jsonEncoding encodeJSON(const Value& v);

// `s` as a JSON string. Each undecodable byte becomes \ufffd.
void appendJSONString(std::string& out, std::string_view s);

}  // namespace tarn::strip
