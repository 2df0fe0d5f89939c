#include "platform/media/sniff.h"

#include <cstdint>

namespace platform::media {

namespace {

using Bytes = std::string_view;

std::uint8_t At(Bytes d, std::size_t i) { return static_cast<std::uint8_t>(d[i]); }

bool IsWhitespaceByte(std::uint8_t b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }

bool IsBinaryDataByte(std::uint8_t b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// A pattern with its mask (an empty mask means every bit counts) and whether
// leading whitespace bytes are skipped before it.
struct Signature {
  Bytes pattern;
  Bytes mask;
  bool skipWhitespace;
  std::string_view type;
};

bool Matches(Bytes data, const Signature& sig, std::size_t* end = nullptr) {
  std::size_t s = 0;
  if (sig.skipWhitespace) {
    while (s < data.size() && IsWhitespaceByte(At(data, s))) ++s;
  }
  if (data.size() - s < sig.pattern.size()) return false;
  for (std::size_t p = 0; p < sig.pattern.size(); ++p, ++s) {
    std::uint8_t mask = sig.mask.empty() ? 0xFF : At(sig.mask, p);
    if ((At(data, s) & mask) != At(sig.pattern, p)) return false;
  }
  if (end) *end = s;
  return true;
}

using namespace std::string_view_literals;

// The HTML signatures: the tag's letters without regard to case, then a
// tag-terminating byte (a blank or ">").
constexpr std::string_view kHtmlTags[] = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
    "<A",             "<STYLE", "<TITLE", "<B",   "<BODY",   "<BR",  "<P",  "<!--",
};

bool MatchesHtmlTag(Bytes data, std::string_view tag) {
  std::size_t s = 0;
  while (s < data.size() && IsWhitespaceByte(At(data, s))) ++s;
  if (data.size() - s < tag.size() + 1) return false;
  for (std::size_t p = 0; p < tag.size(); ++p, ++s) {
    std::uint8_t want = static_cast<std::uint8_t>(tag[p]);
    std::uint8_t got = At(data, s);
    if (want >= 'A' && want <= 'Z') got &= 0xDF;
    if (got != want) return false;
  }
  std::uint8_t term = At(data, s);
  return term == 0x20 || term == 0x3E;
}

constexpr Signature kScriptable[] = {
    {"<?xml", {}, true, "text/xml; charset=utf-8"},
    {"%PDF-", {}, false, "application/pdf"},
};

constexpr Signature kTextMarkers[] = {
    {"%!PS-Adobe-", {}, false, "application/postscript"},
    // The byte-order marks: the pattern is four bytes long, so content must
    // have at least that many for them to count.
    {"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"},
    {"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, false, "text/plain; charset=utf-8"},
};

constexpr Signature kImages[] = {
    {"\x00\x00\x01\x00"sv, {}, false, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, {}, false, "image/x-icon"},
    {"BM", {}, false, "image/bmp"},
    {"GIF87a", {}, false, "image/gif"},
    {"GIF89a", {}, false, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, false,
     "image/webp"},
    {"\x89PNG\r\n\x1A\n"sv, {}, false, "image/png"},
    {"\xFF\xD8\xFF"sv, {}, false, "image/jpeg"},
};

constexpr Signature kAudioVideo[] = {
    {"FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "audio/aiff"},
    {"ID3", {}, false, "audio/mpeg"},
    {"OggS\x00"sv, {}, false, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, {}, false, "audio/midi"},
    {"RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "audio/wave"},
};

constexpr Signature kFonts[] = {
    {"\x00\x01\x00\x00"sv, {}, false, "font/ttf"},
    {"OTTO", {}, false, "font/otf"},
    {"ttcf", {}, false, "font/collection"},
    {"wOFF", {}, false, "font/woff"},
    {"wOF2", {}, false, "font/woff2"},
};

constexpr Signature kArchives[] = {
    {"\x1F\x8B\x08"sv, {}, false, "application/x-gzip"},
    {"PK\x03\x04"sv, {}, false, "application/zip"},
    // RAR 4 and RAR 5 archives begin with "Rar!", then 1A 07 and their version.
    {"Rar!\x1A\x07\x00"sv, {}, false, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, {}, false, "application/x-rar-compressed"},
};

template <std::size_t N>
std::string_view FirstMatch(Bytes data, const Signature (&table)[N]) {
  for (const Signature& sig : table) {
    if (Matches(data, sig)) return sig.type;
  }
  return {};
}

std::uint32_t BigEndian32(Bytes d, std::size_t i) {
  return static_cast<std::uint32_t>(At(d, i)) << 24 | static_cast<std::uint32_t>(At(d, i + 1)) << 16 |
         static_cast<std::uint32_t>(At(d, i + 2)) << 8 | static_cast<std::uint32_t>(At(d, i + 3));
}

// An ISO base media file whose "ftyp" box names an "mp4" brand.
bool IsMp4(Bytes d) {
  if (d.size() < 12) return false;
  std::uint32_t boxSize = BigEndian32(d, 0);
  if (d.size() < boxSize || boxSize % 4 != 0) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  if (d.substr(8, 3) == "mp4") return true;
  // Compatible brands follow the major brand and the minor version.
  for (std::size_t at = 16; at + 3 <= boxSize; at += 4) {
    if (d.substr(at, 3) == "mp4") return true;
  }
  return false;
}

// An EBML stream whose DocType element (ID 42 82) says "webm".
bool IsWebm(Bytes d) {
  if (d.size() < 4 || d.substr(0, 4) != "\x1A\x45\xDF\xA3"sv) return false;
  for (std::size_t iter = 4; iter < d.size() && iter < 38; ++iter) {
    if (iter + 1 >= d.size() || At(d, iter) != 0x42 || At(d, iter + 1) != 0x82) continue;
    iter += 2;
    if (iter >= d.size()) return false;
    // The element's size is a variable-length integer: its length is one more
    // than the count of leading zero bits of its first byte, at most eight.
    std::size_t sizeLength = 1;
    for (std::uint8_t mask = 0x80; sizeLength < 8 && (At(d, iter) & mask) == 0; mask >>= 1) ++sizeLength;
    iter += sizeLength;
    if (iter + 4 > d.size()) return false;
    // The value may be padded with zero bytes in front.
    std::size_t at = iter;
    while (at < d.size() && At(d, at) == 0) ++at;
    if (d.substr(at, 4) == "webm") return true;
  }
  return false;
}

// Embedded OpenType: "LP" at offset 34, with a version word the format defines
// at offset 8, so that text which happens to hold "LP" there stays text.
bool IsEmbeddedOpenType(Bytes d) {
  if (d.size() < 36 || d.substr(34, 2) != "LP") return false;
  Bytes version = d.substr(8, 4);
  return version == "\x00\x00\x01\x00"sv || version == "\x01\x00\x02\x00"sv || version == "\x02\x00\x02\x00"sv;
}

}  // namespace

std::string_view SniffContentType(std::string_view data) {
  if (data.size() > kSniffLength) data = data.substr(0, kSniffLength);

  for (std::string_view tag : kHtmlTags) {
    if (MatchesHtmlTag(data, tag)) return "text/html; charset=utf-8";
  }
  if (auto t = FirstMatch(data, kScriptable); !t.empty()) return t;
  if (auto t = FirstMatch(data, kTextMarkers); !t.empty()) return t;
  if (auto t = FirstMatch(data, kImages); !t.empty()) return t;
  if (auto t = FirstMatch(data, kAudioVideo); !t.empty()) return t;
  if (IsMp4(data)) return "video/mp4";
  if (IsWebm(data)) return "video/webm";
  if (data.substr(0, 4) == "\x00" "asm"sv) return "application/wasm";
  if (auto t = FirstMatch(data, kFonts); !t.empty()) return t;
  if (IsEmbeddedOpenType(data)) return "application/vnd.ms-fontobject";
  if (auto t = FirstMatch(data, kArchives); !t.empty()) return t;

  for (char c : data) {
    if (IsBinaryDataByte(static_cast<std::uint8_t>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace platform::media
