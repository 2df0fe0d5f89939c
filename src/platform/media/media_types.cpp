/*
 * Builds and queries the extension table, and reads entries for it from registry text. Built-in
 * entries pass through Add before the system's, so later ones overwrite earlier ones. Each type is
 * stored under the extension as written and under its lower-case form, and lookups try the two in
 * that order. The views that lookups return point into the table and are valid only while it
 * lives.
 */
#include "platform/media/media_types.h"

#include <algorithm>
#include <fstream>

#include <boost/beast/core/string.hpp>

#include "platform/text/token.h"
#include "platform/text/trim.h"

namespace platform::media {

namespace {

constexpr std::size_t kMaxRegistryBytes = 8u << 20;

constexpr std::pair<std::string_view, std::string_view> kBuiltIn[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "type/subtype" made of token characters, then anything as parameters.
bool WellFormedType(std::string_view type) {
  // Parameters are cut off before the check, so "text/html ; charset=x" is judged as "text/html".
  std::string_view essence = text::TrimBlanks(type.substr(0, type.find(';')));
  std::size_t slash = essence.find('/');
  // Both sides of the slash must be non-empty: "text/" and "/html" are refused.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == essence.size()) return false;
  for (std::size_t i = 0; i < essence.size(); ++i) {
    if (i != slash && !text::IsTokenChar(essence[i])) return false;
  }
  return true;
}

bool NamesCharset(std::string_view type) {
  std::size_t semi = type.find(';');
  while (semi != std::string_view::npos) {
    std::size_t next = type.find(';', semi + 1);
    // The last parameter has no ";" after it; npos as the length then takes all that remains. In
    // "text/css; charset=x" this yields " charset=x", whose trimmed name matches.
    std::string_view param = type.substr(semi + 1, next == std::string_view::npos ? next : next - semi - 1);
    if (boost::beast::iequals(text::TrimBlanks(param.substr(0, param.find('='))), "charset")) return true;
    semi = next;
  }
  return false;
}

}  // namespace

MediaTypes::MediaTypes() : MediaTypes(std::vector<TypeEntry>{}) {}

MediaTypes::MediaTypes(const std::vector<TypeEntry>& systemEntries) {
  for (const auto& [ext, type] : kBuiltIn) Add(ext, type);
  for (const auto& [ext, type] : systemEntries) Add(ext, type);
}

void MediaTypes::Add(std::string_view extension, std::string_view type) {
  if (extension.empty() || !WellFormedType(type)) return;
  std::string value(type);
  // Text without a declared charset is taken as UTF-8 rather than left to the
  // client's guess.
  if (boost::beast::iequals(type.substr(0, 5), "text/") && !NamesCharset(type)) value += "; charset=utf-8";
  std::string lower(extension);
  for (char& c : lower) c = Lower(c);
  // ForExtension rejects anything longer than this, so it must grow with each entry added.
  longest_ = std::max(longest_, extension.size());
  // Assignment replaces an earlier entry. After ".c" and then ".C", exact_ holds both, while
  // lower_ has one entry, ".c", with the later type. The copy into exact_ has to come before value
  // is moved away below.
  exact_[std::string(extension)] = value;
  lower_[std::move(lower)] = std::move(value);
}

std::string_view MediaTypes::ForExtension(std::string_view extension) const {
  // No key is longer than the longest added: a longer extension is unknown.
  if (extension.empty() || extension.size() > longest_) return {};
  if (auto it = exact_.find(extension); it != exact_.end()) return it->second;
  // Real extensions are short and are lower-cased on the stack; only an odd
  // long one in the registry costs a copy.
  char onStack[32];
  std::string onHeap;
  char* lower = onStack;
  // 32 characters still fit on the stack; 33 go to the heap. Both buffers are declared outside
  // this block so that lower stays valid for the lookup.
  if (extension.size() > sizeof onStack) {
    onHeap.resize(extension.size());
    lower = onHeap.data();
  }
  for (std::size_t i = 0; i < extension.size(); ++i) lower[i] = Lower(extension[i]);
  if (auto it = lower_.find(std::string_view(lower, extension.size())); it != lower_.end()) return it->second;
  return {};
}

std::string_view MediaTypes::ForFileName(std::string_view name) const {
  return ForExtension(ExtensionOf(name));
}

std::string_view ExtensionOf(std::string_view name) {
  // Counting i one above the index keeps the unsigned counter from wrapping at the front. The scan
  // stops at the first dot or separator from the end: "x.tar.gz" gives ".gz", "a.b/c" gives
  // nothing, and "name." gives ".".
  for (std::size_t i = name.size(); i > 0; --i) {
    char c = name[i - 1];
    if (c == '.') return name.substr(i - 1);
    if (c == '/' || c == '\\') break;
  }
  return {};
}

std::vector<TypeEntry> ParseMimeTypes(std::string_view text) {
  std::vector<TypeEntry> entries;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    // For a last line without a newline this lands past the end and stops the loop.
    pos = eol + 1;

    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      std::size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
      if (i == start) break;
      std::string_view field = line.substr(start, i - start);
      // "#" starts a comment only at the beginning of a field; "a#b" is kept whole.
      if (field[0] == '#') break;
      fields.push_back(field);
    }
    // A type with no extensions after it yields no entry.
    if (fields.size() < 2 || !WellFormedType(fields[0])) continue;
    for (std::size_t f = 1; f < fields.size(); ++f) {
      // Built up rather than as "." + name, which GCC 12's optimizer takes
      // for an overlapping copy and warns about.
      std::string extension(1, '.');
      // "text/html html htm" becomes two entries, ".html" and ".htm", both with type "text/html".
      extension.append(fields[f]);
      entries.emplace_back(std::move(extension), std::string(fields[0]));
    }
  }
  return entries;
}

std::vector<TypeEntry> ReadMimeTypesFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text(kMaxRegistryBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // The buffer starts at the full cap and is cut to what was read. A shorter file ends the read
  // early, which is the normal case.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return ParseMimeTypes(text);
}

}  // namespace platform::media
