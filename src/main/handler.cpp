/*
 * Resolves the request's path below the root once, then lets the outcome decide which lines are
 * logged and whether the file responder runs.
 */
#include "main/handler.h"

#include "main/logged_path.h"
#include "platform/net/loop.h"
#include "platform/responder/file_responder.h"
#include "platform/responder/resolve.h"

namespace quillet {

namespace {

// Logs `before`, the path as log lines show it, and `after`, composed in the
// loop's own batch of lines.
void LogPathLine(platform::LogBatch& log, std::string_view before, std::string_view path,
                 std::string_view after) {
  // The path goes through AppendLoggedPath, so a line feed in it is logged as \x0a and cannot
  // split the line.
  log.LineFrom([&](std::string& line) {
    line.append(before);
    AppendLoggedPath(line, path);
    line.append(after);
  });
}

}  // namespace

void handler(std::string_view workingPath, platform::http::Response& w, const platform::http::Request& r) {
  namespace responder = platform::responder;
  platform::net::Loop& loop = *r.loop;
  const responder::Resolved found = responder::ResolveUnderRoot(workingPath, r.path, loop.statuses(),
                                                                  loop.files(), loop.Now());
  switch (found.outcome) {
    case responder::Resolved::Outcome::Refused:
      // A refused path goes to the responder without a log line from here.
      return responder::ServeFile(w, r, found);
    case responder::Resolved::Outcome::Missing:
      LogPathLine(loop.log(), "Tarn file ", found.path, " does not exist");
      // Returns without calling the responder, leaving w as it was passed in.
      return;
    case responder::Resolved::Outcome::IndexMissing:
      LogPathLine(loop.log(), "Tarn file ", found.path, " not found");
      // Goes on after the switch, so this outcome logs two lines and still reaches the responder.
      break;
    case responder::Resolved::Outcome::Serve:
      break;
  }
  LogPathLine(loop.log(), "Tarn serve file ", found.path, "");
  responder::ServeFile(w, r, found);
}

}  // namespace quillet
