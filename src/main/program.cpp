#include "main/program.h"

#include <string>

#include "context/cmdargs.h"
#include "main/handler.h"
#include "main/help.h"
#include "main/root_folder.h"
#include "platform/http/server.h"
#include "platform/media/system_media_types.h"
#include "platform/os/logger.h"
#include "platform/os/process.h"
#include "platform/router/router.h"
#include "tools/file/path_helpers.h"

namespace quillet {

int Main() {
  tarn::context::CmdArgs args = tarn::context::NewCmdArgs();
  if (args.HasArg("-h")) {
    showHelp();
    return 0;
  }
  if (args.HasArg("-version")) {
    platform::PrintLine(VersionLine());
    return 0;
  }
  std::string port = args.HasArg("-port") ? args.GetArg("-port") : "80";
  std::string root = args.HasArg("-path") ? args.GetArg("-path") : ".";

  const std::string workingPath =
      ResolveRoot(root, platform::GetCurrentFolder().path, tarn::file::HostPathHelpers());
  // The system's media types are read once, before any request needs them.
  platform::media::SystemMediaTypes();

  platform::LogLine("Tarn Web Server is starting up on port " + port + " and root path " +
                    workingPath);
  platform::router::Router router;
  router.Handle("/", [&workingPath](platform::http::Response& w, const platform::http::Request& r) {
    handler(workingPath, w, r);
  });
  // Serving ends when listening fails, or when the user or the system asks
  // the server to stop; only a failure has an error to tell and help to give.
  std::string error = platform::http::ListenAndServe(":" + port, router.AsHandler());
  if (!error.empty()) {
    platform::LogLine(error);
    showHelp();
  }
  platform::LogLine("Tarn  Web Server terminates");
  return 0;
}

}  // namespace quillet
