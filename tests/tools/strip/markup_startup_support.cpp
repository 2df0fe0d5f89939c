// The markup tables are built by the tools start-up before any caller runs;
// the test program does the same before main, in the start-up's order.
#include "tools/strip/startup.h"

namespace {
const bool started = [] {
  tarn::strip::BuildEscaperEquivalences();
  tarn::strip::BuildElementAndAttrTables();
  tarn::strip::BuildValueCapabilities();
  tarn::strip::BuildJSTables();
  tarn::strip::BuildFuncMap();
  return true;
}();
}  // namespace
