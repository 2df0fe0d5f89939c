#include "main/help.h"

#include "context/context.h"
#include "platform/os/logger.h"

// The build passes the version CMakeLists.txt gives the project, the one its
// packages are named by, so that the program and its package cannot differ.
#ifndef QUILLET_VERSION
#error "QUILLET_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace quillet {

void showHelp() {
  static constexpr const char kTitle[] = "\nQuillet Version " QUILLET_VERSION;
  static constexpr const char* kLines[] = {
      kTitle,
      "\n\t-h\t\tshow help and version info",
      "\t-version\tshow program version info",
      "\nusage:",
      "\n\t-port <port default is 80> -path <root path, default is current folder>",
      "\n\texample:",
      "\n\tquillet -port 80 -path .",
  };
  for (const char* line : kLines) platform::PrintLine(line);
}

std::string VersionLine() {
  return "\nQuillet Version " + tarn::context::Version(QUILLET_VERSION);
}

}  // namespace quillet
