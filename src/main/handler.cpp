/*
 * Answers a request from a single lookup: the same resolution feeds the log line and the file
 * responder, so both speak of one result.
 */
#include "main/handler.h"

#include "main/logged_path.h"
#include "platform/responder/file_responder.h"
#include "platform/responder/resolve.h"

namespace quillet {

namespace {

// Logs `before`, the path as log lines show it, and `after`, composed in the
// loop's own batch of lines.
void LogPathLine(platform::LogBatch& log, std::string_view before, std::string_view path,
                 std::string_view after) {
  // The path goes through AppendLoggedPath rather than a plain append; only the fixed texts around
  // it are added as they are.
  log.LineFrom([&](std::string& line) {
    line.append(before);
    AppendLoggedPath(line, path);
    line.append(after);
  });
}

}  // namespace

void handler(std::string_view workingPath, platform::http::Response& w, const platform::http::Request& r) {
  namespace responder = platform::responder;
  using Found = responder::Resolved::Found;
  const platform::RequestContext& here = r.context;
  const responder::Resolved found = responder::ResolveUnderRoot(workingPath, r.path, *here.files, here.now);
  switch (found.found) {
    // Nothing is logged, but the responder below still answers.
    case Found::Unlooked:
      break;
    case Found::Missing:
      LogPathLine(*here.log, "Tarn file ", found.path, " does not exist");
      break;
    case Found::IndexMissing:
      LogPathLine(*here.log, "Tarn file ", found.path, " not found");
      // A missing index logs two lines for the same path, "not found" and then "serve file".
      [[fallthrough]];
    case Found::Path:
      LogPathLine(*here.log, "Tarn serve file ", found.path, "");
      break;
  }
  responder::ServeFile(w, r, found);
}

}  // namespace quillet
