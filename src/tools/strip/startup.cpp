#include "tools/strip/startup.h"

namespace tarn::strip {

void BuildEscaperEquivalences() {}
void BuildElementAndAttrTables() {}
void BuildValueCapabilities() {}
void BuildJSTables() {}
void BuildFuncMap() {}

}  // namespace tarn::strip
