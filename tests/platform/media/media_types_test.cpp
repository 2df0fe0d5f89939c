/*
 * Checks how a file name becomes a media type: the extension is cut from the name, then looked up
 * among entries given to the constructor and in a built-in table. The last tests get those entries
 * by reading a file, so a parsing fault shows up in their lookups too. An empty string means both
 * that there is no extension and that no type is known.
 */
#include "platform/media/media_types.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/temp_folder.h"

namespace platform::media {
namespace {

// Slash and backslash both end a folder name, so the dot in "dir.d\file" belongs to the folder and
// the file has no extension.
TEST(ExtensionOf, TakesTheLastDotOfTheLastElement) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", ".html"}, {"a.tar.gz", ".gz"},  {"noext", ""},      {"file.", "."},
      {".bashrc", ".bashrc"},  {"dir.d/file", ""},   {"dir.d\\file", ""}, {"C:\\site\\x.JS", ".JS"},
      {"", ""},                {"a/b.c/d.e", ".e"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(ExtensionOf(name), want) << name;
}

TEST(MediaTypes, BuiltInTableAndCaseFallback) {
  const MediaTypes types;
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"a.htm", "text/html; charset=utf-8"},
      {"A.PNG", "image/png"},
      {"x.Js", "text/javascript; charset=utf-8"},
      {"m.mjs", "text/javascript; charset=utf-8"},
      {"s.css", "text/css; charset=utf-8"},
      {"d.json", "application/json"},
      {"p.jpeg", "image/jpeg"},
      {"p.jpg", "image/jpeg"},
      {"p.avif", "image/avif"},
      {"p.webp", "image/webp"},
      {"p.gif", "image/gif"},
      {"p.svg", "image/svg+xml"},
      {"w.wasm", "application/wasm"},
      {"doc.pdf", "application/pdf"},
      {"feed.xml", "text/xml; charset=utf-8"},
      {"noext", ""},
      {"file.", ""},
      {"a.unknownext", ""},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(types.ForFileName(name), want) << name;
}

// A text type gets the UTF-8 charset unless it has a charset parameter; that name is matched whole
// and in any letter case, so "CHARSET=x" counts and "charsetx=1" does not. An exact spelling goes
// before the case fallback: ".Mixed" keeps its own type, while ".MIXED", which has no entry, gets
// that of ".mixed".
TEST(MediaTypes, SystemEntriesWinAndTextGetsACharset) {
  const MediaTypes types({
      {".html", "text/plain"},
      {".foo", "text/x-foo; charset=latin1"},
      {".bar", "application/x-bar"},
      {".Mixed", "application/a"},
      {".mixed", "application/b"},
      {".up", "TEXT/Plain"},
      {".cs", "text/x-c;CHARSET=x"},
      {".cs2", "text/x-c; charsetx=1"},
      {".bar", "application/x-bar2"},  // the later entry wins
      {".x", "nonsense"},
      {".y", "text/"},
      {".z", "a b/c"},
      {".png", "/png"},
      {"", "text/plain"},
  });
  const std::pair<const char*, const char*> cases[] = {
      {".html", "text/plain; charset=utf-8"},
      {".HTML", "text/plain; charset=utf-8"},
      {".foo", "text/x-foo; charset=latin1"},
      {".bar", "application/x-bar2"},
      {".Mixed", "application/a"},  // as written first
      {".mixed", "application/b"},
      {".MIXED", "application/b"},
      {".up", "TEXT/Plain; charset=utf-8"},
      {".cs", "text/x-c;CHARSET=x"},
      {".cs2", "text/x-c; charsetx=1; charset=utf-8"},
      {".x", ""},
      {".y", ""},
      {".z", ""},
      {".png", "image/png"},  // a broken entry leaves the built-in one alone
      {".css", "text/css; charset=utf-8"},
      {"", ""},
  };
  for (const auto& [ext, want] : cases) EXPECT_EQ(types.ForExtension(ext), want) << ext;
}

// A # opens a comment only at the start of a word, so "d#e" stays one extension. Lines whose first
// word has no slash, or that name no extension, add nothing.
TEST(ParseMimeTypes, ReadsTypesExtensionsAndComments) {
  const std::string text =
      "# a comment line\n"
      "text/x-a   a  b # trailing comment c\r\n"
      "application/x-c\tc\n"
      "\n"
      "   \n"
      "lonely/type\n"
      "notatype x\n"
      "#text/x-hidden h\n"
      "image/x-d d#e\n"
      "\xFF\xFE garbage\n"
      "audio/x-last last";
  const std::vector<TypeEntry> want = {
      {".a", "text/x-a"},          {".b", "text/x-a"},  {".c", "application/x-c"},
      {".d#e", "image/x-d"},       {".last", "audio/x-last"},
  };
  EXPECT_EQ(ParseMimeTypes(text), want);
}

class MimeTypesFile : public ::testing::Test {
 protected:
  void Write(const std::string& text) { folder_.Write("mime.types", text); }

  quillet::testing::TempFolder folder_;
  // Built from folder_, so it must stay declared after it. The file itself does not exist until a
  // test calls Write.
  const std::string path_ = folder_.PathOf("mime.types");
};

TEST_F(MimeTypesFile, LaysTheFileOverTheBuiltInTable) {
  Write("text/x-markdown md markdown\nimage/x-custom png\n");
  const MediaTypes types(ReadMimeTypesFile(path_));
  EXPECT_EQ(types.ForFileName("README.MD"), "text/x-markdown; charset=utf-8");
  EXPECT_EQ(types.ForFileName("a.markdown"), "text/x-markdown; charset=utf-8");
  EXPECT_EQ(types.ForFileName("a.png"), "image/x-custom");
  EXPECT_EQ(types.ForFileName("a.gif"), "image/gif");
}

TEST_F(MimeTypesFile, MissingOrUnreadableGivesNoEntries) {
  EXPECT_TRUE(ReadMimeTypesFile(path_).empty());
  EXPECT_TRUE(ReadMimeTypesFile(folder_.path()).empty());
  EXPECT_TRUE(ReadMimeTypesFile("").empty());
}

}  // namespace
}  // namespace platform::media
