// What the program prints on request: the help text and the version line.
#pragma once

#include <string>

namespace quillet {

inline constexpr const char* kProgramVersion = "1.0.1";

void showHelp();
// "\nQuillet Version " followed by the library's version text for 1.0.1.
std::string VersionLine();

}  // namespace quillet
