#include "main/handler.h"

#include <optional>
#include <string_view>
#include <utility>

#include "main/logged_path.h"
#include "platform/os/file_status.h"
#include "platform/os/logger.h"
#include "platform/os/path_rules.h"
#include "platform/responder/file_responder.h"
#include "platform/responder/open_files.h"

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
  const platform::PathRules& rules = platform::HostPathRules();
  std::string path = rules.joinViews({workingPath, r.path});

  // A URL path that ends in "/" most likely names a folder, so its index page
  // is looked up first. Found, it proves the folder a folder (the path runs
  // through it), which spares the folder's own query; the answer and the log
  // line are those the two queries would give. Not found, the queries go as
  // for any path, and the folder's index is not looked up twice.
  std::optional<std::pair<std::string, platform::FileStatus>> index;
  if (!r.path.empty() && r.path.back() == '/') {
    std::string indexPath = rules.joinViews({path, "index.html"});
    platform::FileStatus indexStatus = platform::QueryStatus(indexPath);
    if (indexStatus.ok()) {
      LogPathLine("Tarn serve file ", indexPath, "");
      responder::ServeFile(w, r, indexPath, &indexStatus);
      return;
    }
    index.emplace(std::move(indexPath), indexStatus);
  }

  platform::FileStatus status = platform::QueryStatus(path);
  if (status.cause == platform::FailureCause::NotExist) {
    responder::ForgetOpenFile(path);
    LogPathLine("Tarn file ", path, " does not exist");
    return;
  }
  if (status.ok() && status.isDir) {
    if (index) {
      path = std::move(index->first);
      status = index->second;
    } else {
      path = rules.joinViews({path, "index.html"});
      status = platform::QueryStatus(path);
    }
    if (status.cause == platform::FailureCause::NotExist) {
      LogPathLine("Tarn file ", path, " not found");
    }
  }
  LogPathLine("Tarn serve file ", path, "");
  // What the status query just learned spares the responder a second look.
  responder::ServeFile(w, r, path, &status);
}

}  // namespace quillet
