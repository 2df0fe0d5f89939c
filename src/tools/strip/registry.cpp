/*
 * Defines the three registry pointers, null until the start-up steps set them.
 */
#include "tools/strip/registry.h"

namespace tarn::strip {

constinit const funcMapTable* funcMap = nullptr;
constinit const equivEscapersTable* equivEscapers = nullptr;
constinit const redundantFuncsTable* redundantFuncs = nullptr;

}  // namespace tarn::strip
