// Turning a stored value into text: the one conversion the maps apply when a
// caller reads an entry as text.
#pragma once

#include <string>

#include "collections/value.h"
#include "errors/error.h"
#include "errors/result.h"

namespace tarn::collections {

using TextResult = errors::Result<std::string, errors::ErrorCast>;

// Converts by the kind the value's type is built on (a named type converts like
// its kind):
//   text                       the text itself
//   signed integers            decimal, "-" before negatives
//   unsigned integers          decimal (not the pointer-sized one)
//   32/64-bit floating point   cut toward zero to an unsigned 64-bit integer,
//                              saturating: negatives and NaN give "0", values
//                              at or past 2^64 (and +inf) give 18446744073709551615
//   anything else              ErrorCast "unsupported type <kind name>"; an
//                              absent value reports the kind name "absent"
TextResult stringValue(const Value& val);

}  // namespace tarn::collections
