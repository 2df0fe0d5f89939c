// Making and showing contexts in tests.
#pragma once

#include <ostream>
#include <string>

#include "tools/strip/context.h"
#include "tools/strip/transition.h"

namespace tarn::strip {

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// context. The error is shown by its code and description, not its address.
inline void PrintTo(const context& c, std::ostream* os) {
  *os << "{" << String(c.state) << " delim=" << int(c.delim) << " urlPart=" << int(c.urlPart)
      << " jsCtx=" << int(c.jsCtx) << " attr=" << int(c.attr) << " element=" << int(c.element);
  if (c.err) *os << " err=" << c.err->ErrorCode << ":" << c.err->Description;
  *os << "}";
}

inline void PrintTo(const transitionResult& r, std::ostream* os) {
  PrintTo(r.c, os);
  *os << " consumed " << r.consumed;
}

// Lives beside the type so that EXPECT_EQ can find it. Equal contexts with different byte counts
// are unequal results.
inline bool operator==(const transitionResult& a, const transitionResult& b) {
  return a.c == b.c && a.consumed == b.consumed;
}

namespace testing {

// A context built field by field: ctx(stateTag).with(elementScript).
struct ctx {
  context c;
  explicit ctx(strip::state s) { c.state = s; }
  // Returns the object itself so that calls chain; the type of the argument picks the field.
  ctx& with(strip::delim d) { c.delim = d; return *this; }
  ctx& with(strip::urlPart u) { c.urlPart = u; return *this; }
  ctx& with(strip::jsCtx j) { c.jsCtx = j; return *this; }
  ctx& with(strip::attr a) { c.attr = a; return *this; }
  ctx& with(strip::element e) { c.element = e; return *this; }
  // Lets a finished chain stand wherever a context is expected, as a copy.
  operator context() const { return c; }
};

}  // namespace testing
}  // namespace tarn::strip
