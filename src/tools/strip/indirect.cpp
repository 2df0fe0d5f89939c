#include "tools/strip/indirect.h"

#include "tools/strip/capability.h"

namespace tarn::strip {

namespace {

bool followable(const Value& v) { return v.IsReference() && !v.IsEmptyReference(); }

// Walks until `stop` holds or there is nothing to follow. Loops are caught by
// comparing with a remembered cell whose distance doubles (Brent's method), so
// the walk stays linear and allocates nothing.
template <typename Stop>
const Value& follow(const Value& a, Stop stop) {
  const Value* current = &a;
  const Value* mark = nullptr;
  std::size_t steps = 0;
  std::size_t window = 1;
  while (!stop(*current) && followable(*current)) {
    const Value* cell = current->Cell().get();
    if (cell == mark) return *current;
    if (++steps == window) {
      mark = cell;
      steps = 0;
      window *= 2;
    }
    current = cell;
  }
  return *current;
}

}  // namespace

const Value& indirect(const Value& a) {
  if (a.IsAbsent()) return a;
  return follow(a, [](const Value&) { return false; });
}

const Value& indirectToStringerOrError(const Value& a) {
  if (a.IsAbsent()) return a;
  return follow(a, [](const Value& v) { return implements(v, fmtStringerType) || implements(v, errorType); });
}

const Value& indirectToJSONMarshaler(const Value& a) {
  if (a.IsAbsent()) return a;
  return follow(a, [](const Value& v) { return implements(v, jsonMarshalType); });
}

}  // namespace tarn::strip
