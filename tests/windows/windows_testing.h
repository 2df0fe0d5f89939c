// What the Windows tests share: the temp folder every suite makes its
// entries in, and UTF-8 text written as u8 literals.
#pragma once

#include <string>
#include <string_view>

#include "support/temp_folder.h"

namespace quillet::windows_testing {

using quillet::testing::TempFolder;

// UTF-8 text from a u8 literal, for comparing with what the platform returns.
inline std::string U8(std::u8string_view s) { return std::string(s.begin(), s.end()); }

}  // namespace quillet::windows_testing
