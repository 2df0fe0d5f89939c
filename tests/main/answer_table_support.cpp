/*
 * Loads the JSON table of requests and answers into memory, then turns each row into the exact
 * body, headers and log lines a test compares with. The constructor does all the parsing, and the
 * other members only read what it stored, through the one shared instance. A test writes the site
 * into a served folder first, then takes the expected body, whose length feeds the expected
 * headers. File pieces of a body are cut from the same stored contents that were written to disk,
 * so the two agree.
 */
#include "answer_table.h"

#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace quillet::testing {

namespace {

using nlohmann::json;

// The search resumes after the inserted text, so a replacement that itself contains `what` is not
// replaced again. `what` must not be empty.
void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// The bytes of a "bytes" entry: the top byte of each step of a 32-bit linear
// congruential generator (tests/answers/answers.py makes the same).
std::string Generated(std::size_t count, std::uint32_t seed) {
  std::string out(count, '\0');
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < count; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, which the sequence relies on. With seed 0 the first x
    // is 0x3C6EF35F, so the first byte is 0x3C.
    x = x * 1664525u + 1013904223u;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

BodyPiece PieceOf(const json& piece) {
  BodyPiece p;
  if (piece.is_string()) {
    p.text = piece.get<std::string>();
  } else {
    p.file = piece.at("file").get<std::string>();
    p.from = piece.value("from", std::size_t{0});
    // npos marks an open end; ExpectedBody resolves it once the file's size is known.
    p.to = piece.value("to", std::string::npos);
  }
  return p;
}

}  // namespace

std::string AnswerRow::Shown() const {
  std::string shown = group + ": " + request;
  for (const std::string& f : fields) shown += " [" + f + "]";
  return shown;
}

AnswerTable::AnswerTable() {
  try {
    std::ifstream in(QUILLET_ANSWERS_TABLE, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " QUILLET_ANSWERS_TABLE);
    const json table = json::parse(in);
    for (const json& f : table.at("site").at("files")) {
      File file{f.at("path").get<std::string>(), "", f.at("modified").get<std::int64_t>()};
      if (f.contains("text")) {
        file.content = f.at("text").get<std::string>();
      } else {
        const json& bytes = f.at("bytes");
        file.content = Generated(bytes.at("count").get<std::size_t>(), bytes.at("seed").get<std::uint32_t>());
      }
      files_.push_back(std::move(file));
    }
    for (const json& f : table.at("site").at("folders")) {
      // Whether a time was given is kept apart from its value, because 0 is itself a valid time.
      folders_.push_back({f.at("path").get<std::string>(), f.contains("modified"), f.value("modified", std::int64_t{0})});
    }
    for (const json& g : table.at("groups")) {
      for (const json& r : g.at("rows")) {
        AnswerRow row;
        row.group = g.at("name").get<std::string>();
        row.request = r.at("request").get<std::string>();
        row.fields = r.value("fields", std::vector<std::string>{});
        row.status = r.at("status").get<std::string>();
        for (const auto& [name, value] : r.at("headers").items()) row.headers.emplace(name, value.get<std::string>());
        const json& body = r.at("body");
        if (body.is_array()) {
          for (const json& piece : body) row.body.push_back(PieceOf(piece));
        } else {
          row.body.push_back(PieceOf(body));
        }
        row.log = r.at("log").get<std::vector<std::string>>();
        rows_.push_back(std::move(row));
      }
    }
  } catch (const std::exception& e) {
    // A failure halfway leaves rows already stored, so everything is dropped: callers see either
    // the whole table or an empty one with a reason.
    error_ = std::string("the table of answers ") + QUILLET_ANSWERS_TABLE + " could not be read: " + e.what();
    files_.clear();
    folders_.clear();
    rows_.clear();
  }
}

const AnswerTable& AnswerTable::Get() {
  static const AnswerTable table;
  return table;
}

std::vector<std::string> AnswerTable::Groups() const {
  std::vector<std::string> groups;
  for (const AnswerRow& row : rows_) {
    // Comparing with the last name is enough because the constructor stores each group's rows
    // together. A group without rows does not appear.
    if (groups.empty() || groups.back() != row.group) groups.push_back(row.group);
  }
  return groups;
}

std::vector<AnswerRow> AnswerTable::RowsOf(const std::string& group) const {
  std::vector<AnswerRow> rows;
  for (const AnswerRow& row : rows_) {
    if (row.group == group) rows.push_back(row);
  }
  return rows;
}

std::string AnswerTable::Content(const std::string& name) const {
  for (const File& f : files_) {
    if (f.path == name) return f.content;
  }
  throw std::runtime_error("the table's site has no file " + name);
}

void AnswerTable::WriteSite(const ServedFolder& folder) const {
  for (const File& f : files_) {
    folder.Write(f.path, f.content);
    // Must follow Write, which gives the file the fixture's own fixed time.
    if (!folder.SetModified(f.path, f.modified)) throw std::runtime_error("the time of " + f.path + " was not set");
  }
  for (const Folder& f : folders_) folder.MakeFolder(f.path);
  // Last: making an entry in a folder would change its time again.
  for (const Folder& f : folders_) {
    if (f.timed && !folder.SetModified(f.path, f.modified)) {
      throw std::runtime_error("the time of the folder " + f.path + " was not set");
    }
  }
}

std::string AnswerTable::ExpectedBody(const AnswerRow& row, const std::string& boundary) const {
  std::string body;
  for (const BodyPiece& p : row.body) {
    if (p.file.empty()) {
      std::string text = p.text;
      if (!boundary.empty()) ReplaceAll(text, "{boundary}", boundary);
      body += text;
    } else {
      const std::string content = Content(p.file);
      const std::size_t to = p.to == std::string::npos ? content.size() - 1 : p.to;
      // `to` is inclusive, hence the + 1: from 2 to 5 takes 4 bytes. For an empty file with an
      // open end, size() - 1 wraps to npos and the + 1 brings it back to 0, giving an empty piece
      // when `from` is 0.
      body += content.substr(p.from, to + 1 - p.from);
    }
  }
  return body;
}

Headers AnswerTable::ExpectedHeaders(const AnswerRow& row, const std::string& boundary, std::size_t bodyLength) {
  Headers headers;
  // Taken by value, so filling in the boundary leaves the row's own headers unchanged.
  for (auto [name, value] : row.headers) {
    if (!boundary.empty()) ReplaceAll(value, "{boundary}", boundary);
    headers.emplace(name, value);
  }
  const bool carriesBody = !row.request.starts_with("HEAD ") && !row.status.starts_with("HTTP/1.1 304");
  if (carriesBody && headers.count("Content-Length") == 0) {
    headers.emplace("Content-Length", std::to_string(bodyLength));
  }
  return headers;
}

std::vector<std::string> AnswerTable::ExpectedLog(const AnswerRow& row, const ServedFolder& folder) {
  std::vector<std::string> lines;
  for (const std::string& line : row.log) {
    const std::size_t at = line.find("{root}/");
    // 7 is the length of "{root}/". In "file {root}/a.txt" the marker is at 5, so "file " is kept
    // and HostPath gets "a.txt". Only the first marker is replaced, and everything after it goes
    // to HostPath.
    lines.push_back(at == std::string::npos ? line : line.substr(0, at) + folder.HostPath(line.substr(at + 7)));
  }
  return lines;
}

}  // namespace quillet::testing
