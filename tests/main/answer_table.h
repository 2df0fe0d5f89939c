// Test support: the table of answers, tests/answers/requests.json, as the
// in-process runner reads it. The strict client and the Windows script read
// the same file; tests/answers/README.md describes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "request_table.h"

namespace quillet::testing {

// A piece of an expected body: text, or bytes `from` to `to` (inclusive) of
// a file of the site.
struct BodyPiece {
  std::string text;
  std::string file;  // empty for text
  std::size_t from = 0;
  std::size_t to = 0;
};

// One request of the table and all its answer must bring.
struct AnswerRow {
  std::string group;
  std::string request;              // method and target
  std::vector<std::string> fields;  // header lines besides Host
  std::string status;               // the status line
  Headers headers;                  // as the table has them: see ExpectedHeaders
  std::vector<BodyPiece> body;
  std::vector<std::string> log;  // "{root}/" standing for the root and the separator after it

  // What the row names the request in a failure.
  std::string Shown() const;
};

class AnswerTable {
 public:
  // The table, read once; a table that cannot be read is empty, and
  // LoadError() says why.
  static const AnswerTable& Get();
  const std::string& LoadError() const { return error_; }

  // The groups in the table's order, and the rows of one.
  std::vector<std::string> Groups() const;
  std::vector<AnswerRow> RowsOf(const std::string& group) const;

  // The bytes of a file of the site.
  std::string Content(const std::string& name) const;
  // Writes the site's files and folders into `folder`, with their times.
  void WriteSite(const ServedFolder& folder) const;

  // The body and headers an answer to `row` must have, `boundary` standing
  // where the table writes "{boundary}": every header but Date, with the
  // Content-Length of an answer that carries its body (not to a HEAD, not a
  // 304) where the table leaves it out.
  std::string ExpectedBody(const AnswerRow& row, const std::string& boundary) const;
  static Headers ExpectedHeaders(const AnswerRow& row, const std::string& boundary, std::size_t bodyLength);
  // The row's log lines as the handler writes them for `folder`.
  static std::vector<std::string> ExpectedLog(const AnswerRow& row, const ServedFolder& folder);

 private:
  struct File {
    std::string path;
    std::string content;
    std::int64_t modified = 0;
  };
  struct Folder {
    std::string path;
    bool timed = false;
    std::int64_t modified = 0;
  };
  AnswerTable();

  std::string error_;
  std::vector<File> files_;
  std::vector<Folder> folders_;
  std::vector<AnswerRow> rows_;
};

}  // namespace quillet::testing
