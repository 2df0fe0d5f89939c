#include "tools/strip/capability.h"

#include "tools/strip/fault.h"

namespace tarn::strip {

// Constant-initialised, so they hold no stale value whichever start-up code
// runs first.
constinit const capabilityDescriptor* errorType = nullptr;
constinit const capabilityDescriptor* fmtStringerType = nullptr;
constinit const capabilityDescriptor* jsonMarshalType = nullptr;

bool implements(const Value& v, const capabilityDescriptor* d) {
  if (d == nullptr) fault("markup module used before the tools start-up");
  return d->ImplementedBy(v.type());
}

}  // namespace tarn::strip
