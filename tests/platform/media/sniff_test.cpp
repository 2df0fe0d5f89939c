/*
 * Checks the type guessed from the first bytes of some content. Most tests list byte strings with
 * the type they should give and hand them to CheckAll, near misses included. Where no signature
 * matches, the answer falls back to plain text or binary, so a near miss also shows which of the
 * two its bytes lead to. The last test feeds in generated bytes and asks only that the answer be
 * one of the listed types.
 */
#include "platform/media/sniff.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

namespace platform::media {
namespace {

using namespace std::string_literals;

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kBinary = "application/octet-stream";

struct Case {
  // Owns its bytes and knows their length, so it can hold zeros. A literal with zeros needs the s
  // suffix, or it would end at the first one.
  std::string data;
  std::string_view want;
};

template <std::size_t N>
void CheckAll(const Case (&cases)[N]) {
  for (const auto& c : cases) {
    std::string shown;
    // Unsigned, so that bytes from 0x80 up do not turn negative in the range test below.
    for (unsigned char ch : c.data.substr(0, 40)) {
      shown += (ch >= 0x20 && ch < 0x7F) ? std::string(1, static_cast<char>(ch)) : "\\x" + std::to_string(ch);
    }
    EXPECT_EQ(SniffContentType(c.data), c.want) << shown;
  }
}

// The byte after the tag name must be a space or ">", which is why "<!--->" fails: a third dash
// follows "<!--".
TEST(Sniff, HtmlTagsNeedATerminatingByte) {
  const Case cases[] = {
      {"<!DOCTYPE html>", kHtml},
      {"<!doctype HTML PUBLIC", kHtml},
      {" \t\r\n\x0C<html>", kHtml},
      {"<HTML ", kHtml},
      {"<head>", kHtml},
      {"<script>", kHtml},
      {"<iframe ", kHtml},
      {"<h1>", kHtml},
      {"<div>", kHtml},
      {"<font>", kHtml},
      {"<table>", kHtml},
      {"<a href=x>", kHtml},
      {"<style>", kHtml},
      {"<title>", kHtml},
      {"<b>", kHtml},
      {"<body>", kHtml},
      {"<br>", kHtml},
      {"<p>", kHtml},
      {"<!-- c -->", kHtml},
      {"<!--->", kText},
      {"<htmlx>", kText},
      {"<html", kText},     // the terminating byte is missing
      {"<h2>", kText},
      {"<!DOCTYPEhtml>", kText},
      {"\x0B<html>", kBinary},  // a vertical tab is no whitespace byte here
      {"\xEF\xBB\xBF<html>", kText},  // a byte-order mark comes before any tag
  };
  CheckAll(cases);
}

// The two short marks at the end differ only by fallback: two high bytes pass as text, while a
// zero byte makes the content binary.
TEST(Sniff, XmlPdfPostscriptAndByteOrderMarks) {
  const Case cases[] = {
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"\n  <?xml", "text/xml; charset=utf-8"},
      {"<?XML", kText},
      {"%PDF-1.7", "application/pdf"},
      {" %PDF-1.7", kText},  // no whitespace before the PDF signature
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
      {"\xFE\xFF", kText},  // a mark needs four bytes of content to count
      {"\xFF\xFE\x00"s, kBinary},
  };
  CheckAll(cases);
}

// Some literals are split because a hex escape takes in every hex digit that follows: unsplit, the
// "a" of "asm" would join the \x00 before it. The four bytes after RIFF are a size and may hold
// anything.
TEST(Sniff, ImagesAudioVideoFontsAndArchives) {
  const Case cases[] = {
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"\x00\x00\x02\x00"s, "image/x-icon"},
      {"BM\x36\x00"s, "image/bmp"},
      {"GIF87a", "image/gif"},
      {"GIF89a\x01"s, "image/gif"},
      {"RIFF\x10\x20\x30\x40WEBPVP8 "s, "image/webp"},
      {"\x89PNG\r\n\x1A\n\x00"s, "image/png"},
      {"\xFF\xD8\xFF\xE0"s, "image/jpeg"},
      {"FORM\x00\x00\x10\x00" "AIFF"s, "audio/aiff"},
      {"ID3\x03\x00"s, "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"MThd\x00\x00\x00\x06\x00"s, "audio/midi"},
      {"RIFF\x01\x02\x03\x04" "AVI LIST"s, "video/avi"},
      {"RIFF\x01\x02\x03\x04WAVEfmt "s, "audio/wave"},
      {"\x00" "asm\x01\x00\x00\x00"s, "application/wasm"},
      {"\x00\x01\x00\x00\x00\x10"s, "font/ttf"},
      {"OTTO\x00"s, "font/otf"},
      {"ttcf\x00"s, "font/collection"},
      {"wOFF\x00"s, "font/woff"},
      {"wOF2\x00"s, "font/woff2"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04"s, "application/zip"},
      {"Rar!\x1A\x07\x00"s, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
      {"RIFF\x01\x02\x03\x04WEBPXX"s, kBinary},
  };
  CheckAll(cases);
}

// Lays out a size whose low byte is boxSize, "ftyp", the major brand, four zero bytes and the
// compatible brands. The size is not computed, so a test can make it disagree with the data: two
// compatible brands give 24 real bytes, whatever boxSize says.
std::string Mp4(std::string majorBrand, std::string compatible, std::uint8_t boxSize) {
  std::string d = "\x00\x00\x00"s + static_cast<char>(boxSize) + "ftyp" + majorBrand + "\x00\x00\x00\x00"s +
                  compatible;
  return d;
}

TEST(Sniff, Mp4ByTheBrandsOfItsFtypBox) {
  const Case cases[] = {
      {Mp4("mp42", "isommp41", 24), "video/mp4"},
      {Mp4("isom", "iso2mp41", 24), "video/mp4"},
      {Mp4("isom", "iso2avc1", 24), kBinary},
      {Mp4("isom", "iso2mp41", 28), kBinary},  // the box claims more than there is
      {Mp4("isom", "iso2mp41", 22), kBinary},  // not a multiple of four
      {Mp4("qt  ", "", 16), kBinary},
      {"\x00\x00\x00\x08ftypmp4"s, kBinary},  // shorter than twelve bytes
  };
  CheckAll(cases);
}

TEST(Sniff, WebmByItsEbmlDocType) {
  // These 21 bytes put the DocType that follows at offset 21, inside the 38-byte limit; the last
  // case puts it at 4 + 40 = 44. In the sizes, 0x84 means four bytes and 0x86 six, which is two
  // zeros plus "webm".
  const std::string head = "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\xF7\x81\x01\x42\xF2\x81\x04\x42\xF3\x81\x08"s;
  const Case cases[] = {
      {head + "\x42\x82\x84webm\x42\x87\x81\x02"s, "video/webm"},
      {head + "\x42\x82\x84matroska"s, kBinary},
      {head + "\x42\x82\x40\x04webm"s, "video/webm"},  // a two-byte size
      {head + "\x42\x82\x86\x00\x00webm"s, "video/webm"},  // zero padding in front
      {head + "\x42\x82\x84web"s, kBinary},           // cut short
      {head + "\x42\x82"s, kBinary},
      {"\x1A\x45\xDF\xA3"s, kBinary},
      // The DocType must start within the first 38 bytes.
      {"\x1A\x45\xDF\xA3"s + std::string(40, '\x01') + "\x42\x82\x84webm"s, kBinary},
  };
  CheckAll(cases);
}

TEST(Sniff, EmbeddedOpenTypeNeedsItsVersionWord) {
  std::string eot(40, '\x00');
  // Without the s suffix this would put in one byte for four and shorten the string to 37, moving
  // what follows.
  eot.replace(8, 4, "\x01\x00\x02\x00"s);
  eot.replace(34, 2, "LP");
  std::string text(40, 'x');
  text.replace(34, 2, "LP");
  const Case cases[] = {
      {eot, "application/vnd.ms-fontobject"},
      {text, kText},
      {eot.substr(0, 35), kBinary},
  };
  CheckAll(cases);
}

// Offset 511 is the last byte looked at, so a zero there counts and one at 550 does not. High
// bytes pass as text even where they are not valid UTF-8.
TEST(Sniff, TextOrBinaryByTheFirst512Bytes) {
  std::string late(600, 'a');
  late[550] = '\x00';
  std::string early(600, 'a');
  early[511] = '\x00';
  const Case cases[] = {
      {"", kText},
      {"Hello, world\n", kText},
      {"tab\tform\x0C" "esc\x1B" "cr\r\n", kText},
      {"\xC3\xA9\xFF\x80", kText},
      {"abc\x1A", kBinary},
      {"\x00\x01\x02"s, kBinary},
      {"a\x0B"s, kBinary},
      {"a\x1F"s, kBinary},
      {late, kText},
      {early, kBinary},
      {std::string(600, ' ') + "<html>", kText},  // the tag lies past the window
  };
  CheckAll(cases);
}

TEST(Sniff, ArbitraryBytesGiveAKnownType) {
  // A type newly returned by the sniffer must be added here, or this test may fail on whichever
  // input happens to reach it.
  const std::set<std::string_view> known = {
      kHtml, kText, kBinary, "text/xml; charset=utf-8", "application/pdf", "application/postscript",
      "text/plain; charset=utf-16be", "text/plain; charset=utf-16le", "image/x-icon", "image/bmp",
      "image/gif", "image/webp", "image/png", "image/jpeg", "audio/aiff", "audio/mpeg", "application/ogg",
      "audio/midi", "video/avi", "audio/wave", "video/mp4", "video/webm", "application/wasm", "font/ttf",
      "font/otf", "font/collection", "font/woff", "font/woff2", "application/vnd.ms-fontobject",
      "application/x-gzip", "application/zip", "application/x-rar-compressed"};
  // Random bytes would seldom start with a signature, so these openings lead inputs into the
  // deeper checks.
  const std::string prefixes[] = {"", "\x1A\x45\xDF\xA3"s, "\x00\x00\x00\x18" "ftyp"s, "RIFF", " <", "\xFF\xFE"};
  // The fixed seed repeats the same inputs on each run, so the index printed on failure is enough
  // to find one again.
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> len(0, 700), byte(0, 255);
  for (int i = 0; i < 6000; ++i) {
    std::string d = prefixes[static_cast<std::size_t>(i) % std::size(prefixes)];
    // Favours short inputs: the limit falls from 700 bytes to 87 as the divisor goes from 1 to 8,
    // and only divisor 1 can pass the 512-byte window.
    int n = len(rng) / (1 + i % 8);
    // Each third input uses only the bytes 0x40 to 0x43, which are printable, so that the text
    // fallback is reached as well. With six prefixes these inputs fall on the empty one and "RIFF"
    // alone; another number of prefixes changes that pairing.
    for (int k = 0; k < n; ++k) d.push_back(static_cast<char>(i % 3 ? byte(rng) : byte(rng) % 4 + 0x40));
    EXPECT_TRUE(known.count(SniffContentType(d))) << i;
  }
}

}  // namespace
}  // namespace platform::media
