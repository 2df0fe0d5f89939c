// The markup tables are built by the tools start-up before any caller runs;
// the test program does the same before main.
#include "tools/strip/startup.h"

namespace {
const bool started = [] {
  tarn::strip::BuildValueCapabilities();
  tarn::strip::BuildJSTables();
  return true;
}();
}  // namespace
