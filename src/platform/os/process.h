// What the process knows about itself: its current folder and the arguments it
// was started with.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct CurrentFolder {
  std::string path;  // empty when ok is false
  bool ok = false;
};

CurrentFolder GetCurrentFolder();

// Records the argument list, program path first. The program's main calls it
// first thing; only the first call counts, so a later caller cannot swap the
// arguments under code that already read them.
void SetProcessArguments(int argc, char** argv);

// The recorded argument list; empty until SetProcessArguments has run.
std::vector<std::string> ProcessArguments();

}  // namespace platform
