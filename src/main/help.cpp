#include "main/help.h"

#include "context/context.h"
#include "platform/os/logger.h"

namespace quillet {

void showHelp() {
  static constexpr const char* kLines[] = {
      "\nQuillet Version 1.0.1",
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
  return "\nQuillet Version " + tarn::context::Version(kProgramVersion);
}

}  // namespace quillet
