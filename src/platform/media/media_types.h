// The media-type table by file extension: the system's registry of file types
// laid over a small built-in table. Built once, then only read, so any number
// of threads may look things up at the same time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform::media {

// An extension with its leading dot (".html") and a media type.
using TypeEntry = std::pair<std::string, std::string>;

// Where the registry lives on this kind of host.
inline constexpr std::string_view kSystemMimeTypesPath = "/etc/mime.types";

class MediaTypes {
 public:
  // The built-in table alone.
  MediaTypes();
  // The built-in table with `systemEntries` laid over it; of two entries for
  // one extension the later wins. Entries whose type is not "type/subtype"
  // (with optional parameters) are skipped.
  explicit MediaTypes(const std::vector<TypeEntry>& systemEntries);

  // The type for an extension (with its dot), as written first, then in lower
  // case; empty when unknown.
  std::string_view ForExtension(std::string_view extension) const;
  // The type for a file name by its extension; empty when unknown.
  std::string_view ForFileName(std::string_view name) const;

 private:
  void Add(std::string_view extension, std::string_view type);

  // Looked up by a view of the request's name, with no copy made.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using Table = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;

  Table exact_;
  Table lower_;
  std::size_t longest_ = 0;
};

// From the last "." of the last path element ("/" or "\" ends an element) to
// the end, the dot included; empty when that element has no dot.
std::string_view ExtensionOf(std::string_view name);

// Entries of a text in the registry file format: lines "type ext ext ...",
// extensions without their dot, "#" starting a comment.
std::vector<TypeEntry> ParseMimeTypes(std::string_view text);

// The entries of the registry file at `path`; none when it cannot be read.
// Reads at most a few megabytes, so a path to something endless cannot hang
// start-up.
std::vector<TypeEntry> ReadMimeTypesFile(const std::string& path);

}  // namespace platform::media
