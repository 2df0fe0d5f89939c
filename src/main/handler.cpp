#include "main/handler.h"

#include "main/logged_path.h"
#include "platform/os/file_status.h"
#include "platform/os/logger.h"
#include "platform/os/path_rules.h"
#include "platform/responder/file_responder.h"
#include "platform/responder/open_files.h"

namespace quillet {

std::string workingPath;

void handler(platform::http::Answer& w, const platform::http::Request& r) {
  namespace responder = platform::responder;
  // A ".." element (with "/" or "\" as separator) would let the status queries
  // below look outside the root and tell, by their answers, what exists there.
  if (responder::ContainsDotDot(r.path)) {
    responder::ServeError(w, "invalid URL path", 400);
    return;
  }
  const platform::PathRules& rules = platform::HostPathRules();
  std::string path = rules.join({workingPath, r.path});

  platform::FileStatus status = platform::QueryStatus(path);
  if (status.cause == platform::FailureCause::NotExist) {
    responder::ForgetOpenFile(path);
    platform::LogLine("Tarn file " + LoggedPath(path) + " does not exist");
    return;
  }
  if (status.ok() && status.isDir) {
    path = rules.join({path, "index.html"});
    status = platform::QueryStatus(path);
    if (status.cause == platform::FailureCause::NotExist) {
      platform::LogLine("Tarn file " + LoggedPath(path) + " not found");
    }
  }
  platform::LogLine("Tarn serve file " + LoggedPath(path));
  // What the status query just learned spares the responder a second look.
  responder::ServeFile(w, r, path, &status);
}

}  // namespace quillet
