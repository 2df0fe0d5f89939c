#include "platform/media/media_types.h"

#include <fstream>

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

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

bool IsTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7F) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "type/subtype" made of token characters, then anything as parameters.
bool WellFormedType(std::string_view type) {
  std::string_view essence = Trim(type.substr(0, type.find(';')));
  std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == essence.size()) return false;
  for (std::size_t i = 0; i < essence.size(); ++i) {
    if (i != slash && !IsTokenChar(essence[i])) return false;
  }
  return true;
}

bool NamesCharset(std::string_view type) {
  std::size_t semi = type.find(';');
  while (semi != std::string_view::npos) {
    std::size_t next = type.find(';', semi + 1);
    std::string_view param = type.substr(semi + 1, next == std::string_view::npos ? next : next - semi - 1);
    if (ToLower(Trim(param.substr(0, param.find('=')))) == "charset") return true;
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
  if (ToLower(type.substr(0, 5)) == "text/" && !NamesCharset(type)) value += "; charset=utf-8";
  exact_[std::string(extension)] = value;
  lower_[ToLower(extension)] = std::move(value);
}

std::string_view MediaTypes::ForExtension(std::string_view extension) const {
  if (extension.empty()) return {};
  if (auto it = exact_.find(std::string(extension)); it != exact_.end()) return it->second;
  if (auto it = lower_.find(ToLower(extension)); it != lower_.end()) return it->second;
  return {};
}

std::string_view MediaTypes::ForFileName(std::string_view name) const {
  return ForExtension(ExtensionOf(name));
}

std::string_view ExtensionOf(std::string_view name) {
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
    pos = eol + 1;

    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      std::size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
      if (i == start) break;
      std::string_view field = line.substr(start, i - start);
      if (field[0] == '#') break;
      fields.push_back(field);
    }
    if (fields.size() < 2 || !WellFormedType(fields[0])) continue;
    for (std::size_t f = 1; f < fields.size(); ++f) {
      entries.emplace_back("." + std::string(fields[f]), std::string(fields[0]));
    }
  }
  return entries;
}

std::vector<TypeEntry> ReadMimeTypesFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text(kMaxRegistryBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return ParseMimeTypes(text);
}

}  // namespace platform::media
