// Inputs nested far deeper than any page or value needs, each run on a small
// stack: values nested through lists, maps, records and references, loops of
// references, own JSON texts 100,000 levels deep, and documents of a MiB for
// the tag stripper, the escapers and the context machine. A walk that nests a
// call per level ends the test program here instead of passing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/small_stack.h"
#include "tools/strip/args.h"
#include "tools/strip/content.h"
#include "tools/strip/format.h"
#include "tools/strip/js.h"
#include "tools/strip/json.h"
#include "tools/strip/registry.h"
#include "tools/strip/strip_tags.h"
#include "tools/strip/transition.h"

namespace tarn::strip {
namespace {

using stacks::onSmallStack;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// How many times `piece` fits in a MiB, and that many of it.
std::size_t timesInMebibyte(std::string_view piece) { return (std::size_t{1} << 20) / piece.size(); }
std::string mebibyteOf(std::string_view piece) { return repeat(piece, timesInMebibyte(piece)); }

// The ways one value can hold another.
enum class nesting { list, mapValue, mapKey, record, cell };

Value nested(nesting how, std::size_t depth, Value leaf = Value(1)) {
  const Type* box = types::Named("test.Box", Kind::Record);
  Value v = std::move(leaf);
  for (std::size_t i = 0; i < depth; ++i) {
    switch (how) {
      case nesting::list: v = Value::OfList({std::move(v)}); break;
      case nesting::mapValue: v = Value::OfMap({{Value("k"), std::move(v)}}); break;
      case nesting::mapKey: v = Value::OfMap({{std::move(v), Value(1)}}); break;
      case nesting::record: v = Value::OfRecord(box, {{"F", std::move(v), true}}); break;
      case nesting::cell: v = Value::Ref(types::Int(), std::make_shared<Value>(std::move(v))); break;
    }
  }
  return v;
}

struct deepValueCase {
  const char* name;
  nesting how;
  std::size_t depth;
  std::string want;  // a text, or for the encoder "!" and the message
};

// How the default form writes `depth` levels around the number 1: each level
// opens and closes, and those 512 levels down are written "...".
std::string cutForm(std::string_view open, std::string_view close, std::size_t depth) {
  constexpr std::size_t limit = 512;
  const std::size_t shown = std::min(depth, limit);
  return repeat(open, shown) + (depth > limit ? "..." : "1") + repeat(close, shown);
}

TEST(DeepValues, DefaultFormIsCutAt512Levels) {
  const deepValueCase cases[] = {
      {"lists at the limit", nesting::list, 512, cutForm("[", "]", 512)},
      {"lists past it", nesting::list, 513, cutForm("[", "]", 513)},
      {"lists 100,000 deep", nesting::list, 100'000, cutForm("[", "]", 100'000)},
      {"map values at the limit", nesting::mapValue, 512, cutForm("map[k:", "]", 512)},
      {"map values 100,000 deep", nesting::mapValue, 100'000, cutForm("map[k:", "]", 100'000)},
      {"map keys at the limit", nesting::mapKey, 512, cutForm("map[", ":1]", 512)},
      {"map keys 100,000 deep", nesting::mapKey, 100'000, cutForm("map[", ":1]", 100'000)},
      {"records at the limit", nesting::record, 512, cutForm("{", "}", 512)},
      {"records 100,000 deep", nesting::record, 100'000, cutForm("{", "}", 100'000)},
  };
  for (const auto& c : cases) {
    std::string form;
    std::string escaped;
    onSmallStack([&] {
      const Value v = nested(c.how, c.depth);
      appendDefaultForm(form, v);
      // The escapers write any value that is not text in its default form.
      escaped = funcMap->at("html_template_htmlescaper")(std::vector<Value>{v, Value(2)}).str();
    });
    EXPECT_EQ(form, c.want) << c.name;
    EXPECT_EQ(escaped, c.want + " 2") << c.name;
  }
}

TEST(DeepValues, EncoderRefusesPast999Levels) {
  const std::string tooDeep = "!JSON: a value nested more than 1000 levels deep";
  const deepValueCase cases[] = {
      {"lists below the limit", nesting::list, 999, repeat("[", 999) + "1" + repeat("]", 999)},
      {"lists at the limit", nesting::list, 1000, tooDeep},
      {"lists 100,000 deep", nesting::list, 100'000, tooDeep},
      {"maps below the limit", nesting::mapValue, 999, repeat(R"({"k":)", 999) + "1" + repeat("}", 999)},
      {"maps 100,000 deep", nesting::mapValue, 100'000, tooDeep},
      {"records below the limit", nesting::record, 999, repeat(R"({"F":)", 999) + "1" + repeat("}", 999)},
      {"records 100,000 deep", nesting::record, 100'000, tooDeep},
      {"references below the limit", nesting::cell, 999, "1"},
      {"references at the limit", nesting::cell, 1000, tooDeep},
      {"references 100,000 deep", nesting::cell, 100'000, tooDeep},
  };
  for (const auto& c : cases) {
    jsonEncoding got;
    std::string escaped;
    onSmallStack([&] {
      const Value v = nested(c.how, c.depth);
      got = encodeJSON(v);
      escaped = jsValEscaper(std::vector<Value>{v}).str();
    });
    EXPECT_EQ(got.ok ? got.text : "!" + got.error, c.want) << c.name;
    // The escaper follows a chain of references to its end before encoding.
    const std::string wantEscaped = c.how == nesting::cell ? " 1 " : got.ok ? got.text : " /* " + got.error + " */null ";
    EXPECT_EQ(escaped, wantEscaped) << c.name;
  }
}

// A ring of cells, each holding a reference to the next, the last to the
// first. The ring is cut when the fixture goes, so that its cells are freed.
struct ring {
  std::vector<std::shared_ptr<Value>> cells;
  explicit ring(std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) cells.push_back(std::make_shared<Value>());
    for (std::size_t i = 0; i < size; ++i) *cells[i] = Value::Ref(types::Int(), cells[(i + 1) % size]);
  }
  ~ring() {
    for (auto& cell : cells) *cell = Value();
  }
  ring(const ring&) = delete;
  ring& operator=(const ring&) = delete;
};

TEST(DeepValues, LoopsOfReferencesEndEveryWalk) {
  const ring shortRing(500);
  const ring longRing(5000);
  const struct {
    const char* name;
    Value v;
    std::string wantJSON;
  } cases[] = {
      {"a ring of 500 cells", *shortRing.cells[0], "JSON: a cycle through type reference to int"},
      {"a ring reached through lists", nested(nesting::list, 400, *shortRing.cells[0]),
       "JSON: a cycle through type reference to int"},
      {"a ring longer than the limit", *longRing.cells[0], "JSON: a value nested more than 1000 levels deep"},
  };
  for (const auto& c : cases) {
    jsonEncoding got;
    std::string form;
    onSmallStack([&] {
      got = encodeJSON(c.v);
      appendDefaultForm(form, c.v);
    });
    EXPECT_FALSE(got.ok) << c.name;
    EXPECT_EQ(got.error, c.wantJSON) << c.name;
    // The default form shows a reference as its cell's address, never following it.
    EXPECT_NE(form.find("0x"), std::string::npos) << c.name;
  }
}

TEST(DeepValues, OwnJSONTextsAreCheckedAndCompactedOnASmallStack) {
  constexpr std::size_t depth = 100'000;
  const std::string arrays = repeat("[", depth) + repeat("]", depth);
  const std::string objects = repeat(R"({"a":)", depth) + "1" + repeat("}", depth);
  const struct {
    const char* name;
    std::string own;
    std::string want;  // "!" and the message for a refusal
  } cases[] = {
      {"arrays", arrays, arrays},
      {"objects", objects, objects},
      {"spaced out", repeat("[ ", depth) + repeat(" ]", depth), arrays},
      {"markup inside", repeat("[\"<\",", depth) + "0" + repeat("]", depth),
       repeat("[\"\\u003c\",", depth) + "0" + repeat("]", depth)},
      {"never closed", repeat("[", depth), "!JSON: the own JSON text of type test.OwnJSON is not valid JSON"},
      {"closed once too often", arrays + "]", "!JSON: the own JSON text of type test.OwnJSON is not valid JSON"},
  };
  for (const auto& c : cases) {
    const Value v = testing::ownJSON(c.own);
    jsonEncoding got;
    onSmallStack([&] { got = encodeJSON(v); });
    EXPECT_EQ(got.ok ? got.text : "!" + got.error, c.want) << c.name;
  }
}

struct documentCase {
  const char* name;
  std::string html;
  std::string stripped;
};

std::vector<documentCase> mebibyteDocuments() {
  return {
      {"nested elements", mebibyteOf("<div><span><b>") + "x", "x"},
      {"nested elements with attributes", mebibyteOf("<div class=\"a\" id=b title='c'>") + "x", "x"},
      {"one tag, many attributes", "<a" + mebibyteOf(" b=\"1\"") + ">x", "x"},
      {"one tag, many bare names", "<a" + mebibyteOf(" b") + ">x", "x"},
      {"an attribute value never closed", "x<a b='" + mebibyteOf("<a b='"), "x"},
      {"comments opened and never closed", "x" + mebibyteOf("<!--"), "x"},
      {"comments closed", mebibyteOf("<!--<b>-->x"), repeat("x", timesInMebibyte("<!--<b>-->x"))},
      {"scripts in scripts", mebibyteOf("<script>") + "</script>x", "x"},
      {"a script of markup", "<script>" + mebibyteOf("<!--<b a='") + "</script>x", "x"},
      {"styles and titles", mebibyteOf("<style>p{}</style><title>t</title>"),
       repeat("t", timesInMebibyte("<style>p{}</style><title>t</title>"))},
      {"less-than signs", mebibyteOf("<"), mebibyteOf("<")},
      {"end tags begun", "x" + mebibyteOf("</"), "x" + mebibyteOf("</")},
      {"quotes in attribute names", "x" + mebibyteOf("<a '\">"), "x"},
  };
}

TEST(MebibyteDocuments, StripTagsWalksThemOnASmallStack) {
  for (const auto& c : mebibyteDocuments()) {
    std::string stripped;
    onSmallStack([&] { stripped = StripTags(Text(c.html)).str(); });
    EXPECT_TRUE(stripped == c.stripped) << c.name << ": " << stripped.size() << " bytes, not " << c.stripped.size();
  }
}

// The escapers but two go through their text byte by byte whatever its
// markup, so three of the documents serve for them; the attribute escapers
// strip text typed as markup first, and take every document that way.
TEST(MebibyteDocuments, EveryEscaperTakesThemOnASmallStack) {
  const std::vector<documentCase> documents = mebibyteDocuments();
  for (const auto& c : documents) {
    const bool everyEscaper = c.name == std::string_view("nested elements with attributes") ||
                              c.name == std::string_view("a script of markup") ||
                              c.name == std::string_view("comments opened and never closed");
    std::vector<std::string> outs;
    onSmallStack([&] {
      if (everyEscaper) {
        for (const auto& [name, escaper] : *funcMap) outs.push_back(escaper(std::vector<Value>{Value(c.html)}).str());
      }
      for (const char* name : {"html_template_attrescaper", "html_template_nospaceescaper"}) {
        outs.push_back(funcMap->at(name)(std::vector<Value>{HTML(c.html)}).str());
      }
    });
    EXPECT_EQ(outs.size(), (everyEscaper ? funcMap->size() : 0) + 2) << c.name;
    // What is left of stripped markup comes back escaped, never as markup.
    EXPECT_EQ(outs.back().find_first_of("<>\"'"), std::string::npos) << c.name;
  }
}

// Script and style sheets are walked only by the context machine; these run it
// over a quarter of a MiB of each construct that opens and closes inside them.
TEST(MebibyteDocuments, TheContextMachineWalksScriptAndStyleOnASmallStack) {
  const auto quarterOf = [](std::string_view piece) { return repeat(piece, timesInMebibyte(piece) / 4); };
  const std::string texts[] = {
      quarterOf("(("),       quarterOf("url(url("), quarterOf("/*/"),    quarterOf("//\n"),
      quarterOf("'\\''"),    quarterOf("/[/]/"),     quarterOf("x/y/"),   quarterOf("++/"),
      quarterOf("\"\\\"\""), quarterOf("url(\\'"),   quarterOf("{a:b;}"), quarterOf("return/"),
  };
  const state starts[] = {stateJS, stateJSDqStr, stateJSSqStr, stateJSRegexp, stateJSBlockCmt, stateJSLineCmt,
                          stateCSS, stateCSSDqStr, stateCSSSqStr, stateCSSURL, stateCSSBlockCmt, stateURL};
  for (const std::string& text : texts) {
    for (const state start : starts) {
      std::size_t steps = 0;
      bool ended = true;
      onSmallStack([&] {
        context c;
        c.state = start;
        std::string_view rest = text;
        while (!rest.empty()) {
          const transitionResult r = transitionFunc[c.state](c, rest);
          // Steps that consume nothing come in short chains; this is far more.
          if (++steps > 16 * (text.size() + 1) || r.consumed > rest.size()) {
            ended = false;
            return;
          }
          rest.remove_prefix(r.consumed);
          c = r.c;
        }
      });
      EXPECT_TRUE(ended) << String(start) << " over " << text.substr(0, 12);
    }
  }
}

}  // namespace
}  // namespace tarn::strip
