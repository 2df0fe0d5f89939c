// Content sniffing for files whose name tells nothing: the WHATWG MIME Sniffing
// rules for an unknown type (scriptable types allowed), with fonts and
// WebAssembly recognised as well.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::media {

// How many leading bytes the sniffer looks at; callers read this many.
inline constexpr std::size_t kSniffLength = 512;

// The media type of content that begins with `data` (bytes past kSniffLength
// are ignored). Text results carry their charset ("text/html; charset=utf-8",
// "text/plain; charset=utf-16le", ...); content with binary bytes and no known
// signature is "application/octet-stream". Any bytes at all are accepted.
std::string_view SniffContentType(std::string_view data);

}  // namespace platform::media
