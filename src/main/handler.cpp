#include "main/handler.h"

#include <string_view>

#include "main/logged_path.h"
#include "platform/os/logger.h"
#include "platform/responder/file_responder.h"
#include "platform/responder/resolve.h"

namespace quillet {

std::string workingPath;

namespace {

// Logs `before`, the path as log lines show it, and `after`. The line is put
// together in one buffer per thread, which keeps its room from one request to
// the next.
void LogPathLine(std::string_view before, std::string_view path, std::string_view after) {
  thread_local std::string line;
  line.assign(before);
  AppendLoggedPath(line, path);
  line.append(after);
  platform::LogLine(line);
}

}  // namespace

void handler(platform::http::Response& w, const platform::http::Request& r) {
  namespace responder = platform::responder;
  // A ".." element (with "/" or "\" as separator) would let the status queries
  // below look outside the root and tell, by their answers, what exists there.
  if (responder::ContainsDotDot(r.path)) {
    responder::ServeError(w, "invalid URL path", 400);
    return;
  }
  const responder::Resolved found = responder::ResolveUnderRoot(workingPath, r.path);
  switch (found.outcome) {
    case responder::Resolved::Outcome::Missing:
      LogPathLine("Tarn file ", found.path, " does not exist");
      return;
    case responder::Resolved::Outcome::IndexMissing:
      LogPathLine("Tarn file ", found.path, " not found");
      break;
    case responder::Resolved::Outcome::Serve:
      break;
  }
  LogPathLine("Tarn serve file ", found.path, "");
  // What the status query just learned spares the responder a second look.
  responder::ServeFile(w, r, found.path, &found.status);
}

}  // namespace quillet
