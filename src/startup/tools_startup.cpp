/*
 * Runs the tools modules' builders one after another.
 */
#include "startup/tools_startup.h"

#include "tools/filelock/filelock.h"
#include "tools/random/password.h"
#include "tools/strip/startup.h"

namespace tarn::tools {

void Startup() {
  filelock::CreateFileLockMap();
  random::BuildAllCharSet();
  strip::BuildEscaperEquivalences();
  strip::BuildElementAndAttrTables();
  // implements() faults until this and BuildJSTables have set its descriptors.
  strip::BuildValueCapabilities();
  strip::BuildJSTables();
  strip::BuildFuncMap();
}

}  // namespace tarn::tools
