/*
 * Reduces an escaper's arguments to one text, taking a sole string's bytes directly and formatting
 * everything else as a list.
 */
#include "tools/strip/stringify.h"

#include <vector>

#include "tools/strip/format.h"
#include "tools/strip/indirect.h"

namespace tarn::strip {

stringified stringify(Args args) {
  if (args.size() == 1) {
    const Value& v = indirect(args[0]);
    // Compares the exact type, not the kind; other types are sorted by contentTypeOf.
    if (v.type() == types::String()) return {Text(v.Text()), contentTypePlain};
    const contentType kind = contentTypeOf(v.type());
    if (kind != contentTypePlain) return {Text(v.Text()), kind};
  }
  // Most calls pass one or two values; those need no list on the heap.
  constexpr std::size_t inlineCount = 8;
  const Value* inlineValues[inlineCount];
  std::vector<const Value*> heapValues;
  std::span<const Value*> values;
  if (args.size() <= inlineCount) {
    values = std::span<const Value*>(inlineValues, args.size());
  } else {
    heapValues.resize(args.size());
    values = heapValues;
  }
  // Only addresses are gathered, so the arguments must outlive the formatList call.
  for (std::size_t i = 0; i < args.size(); ++i) values[i] = &indirectToStringerOrError(args[i]);
  return {Text(formatList(values)), contentTypePlain};
}

}  // namespace tarn::strip
