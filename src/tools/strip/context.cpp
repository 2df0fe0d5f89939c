/*
 * Looks a state up in stateNames, with a formatted fallback for values past the table.
 */
#include "tools/strip/context.h"

#include <array>

namespace tarn::strip {

std::string String(state s) {
  if (s < stateNames.size()) return std::string(stateNames[s]);
  return formatf("illegal state %d", std::array<Value, 1>{Value(static_cast<int>(s))});
}

}  // namespace tarn::strip
