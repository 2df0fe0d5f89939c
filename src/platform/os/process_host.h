// What each host's side of the process module supplies to the shared part.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The program's arguments as UTF-8, program path first, from what main got
// (a host may prefer its own, fuller source).
std::vector<std::string> HostArguments(int argc, char** argv);

}  // namespace platform
