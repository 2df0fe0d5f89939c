// The descriptors of the capabilities that the markup module asks of a value's
// type: being an error, offering a text form of its own, supplying its own JSON
// text. The tools start-up sets them once; afterwards they are only read.
#pragma once

#include <string_view>

#include "collections/value.h"

namespace tarn::strip {

struct capabilityDescriptor {
  std::string_view name;
  Capability capability;

  bool ImplementedBy(const Type* type) const { return type != nullptr && type->Has(capability); }
};

extern const capabilityDescriptor* errorType;        // set by BuildValueCapabilities
extern const capabilityDescriptor* fmtStringerType;  // set by BuildValueCapabilities
extern const capabilityDescriptor* jsonMarshalType;  // set by BuildJSTables

// Whether `v`'s type has the capability `d` describes. Asking before the tools
// start-up has set `d` is an internal fault.
bool implements(const Value& v, const capabilityDescriptor* d);

}  // namespace tarn::strip
