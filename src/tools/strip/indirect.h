// Following references. Each of these walks from a value through the values
// that references refer to and stops at the first value of interest. The
// result refers into `a` or the cells `a` holds, so it lives as long as `a`.
//
// A chain of references may loop back on itself (a cell that holds a reference
// to itself). The walks notice that and stop at a reference in the loop rather
// than going round it for ever.
#pragma once

#include "collections/value.h"

namespace tarn::strip {

// The value at the end of the chain: the first value that is not a reference,
// or the empty reference at which the chain ends. An absent `a` stays absent.
const Value& indirect(const Value& a);

// Like indirect, but stops early at a value whose type offers a text form of
// its own or is an error (fmtStringerType, errorType).
const Value& indirectToStringerOrError(const Value& a);

// Like indirect, but stops early at a value whose type supplies its own JSON
// text (jsonMarshalType).
const Value& indirectToJSONMarshaler(const Value& a);

}  // namespace tarn::strip
