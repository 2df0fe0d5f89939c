// What the program prints on request: the help text and the version line.
#pragma once

#include <string>

namespace quillet {

void showHelp();
// "\nQuillet Version " followed by the library's version text for the
// project's version.
std::string VersionLine();

}  // namespace quillet
