// What the library says about the build it is part of.
#pragma once

#include <string>
#include <string_view>

namespace tarn::context {

// "<version>, build <toolchain>", the toolchain as the build recorded it
// (for example "GNU 12.2.0").
std::string Version(std::string_view version);

}  // namespace tarn::context
