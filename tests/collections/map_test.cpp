/*
 * Tests the plain map from string keys to values of mixed kinds. A shared sample holds one entry
 * for each interesting case, among them a value with no type, and the tests read it back as text,
 * remove from it and print it. Others build small maps to check ownership of the entries and the
 * URL query string.
 */
#include "collections/map.h"

#include <gtest/gtest.h>

#include <string>

namespace tarn::collections {
namespace {

TarnMap sample() {
  TarnMap m = NewMap();
  m.Map.emplace("text", Value("plain"));
  m.Map.emplace("flag", Value(true));
  m.Map.emplace("minus", Value::OfInt(types::Int64(), -42));
  m.Map.emplace("float", Value(7.9));
  m.Map.emplace("list", Value::OfList({}));
  m.Map.emplace("absent", Value());
  return m;
}

// A key that is present still gives the default when its value has no text conversion, as for the
// bool, the list and the absent value. The float 7.9 is cut to "7", not rounded.
TEST(TarnMap, StringValueOrDefault) {
  const TarnMap m = sample();
  struct {
    const char* key;
    const char* want;
  } cases[] = {
      {"text", "plain"},  {"minus", "-42"}, {"float", "7"},
      {"flag", "dflt"},   {"list", "dflt"}, {"absent", "dflt"},
      {"missing", "dflt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(m.StringValueOrDefault(c.key, "dflt"), c.want) << c.key;
  }
}

TEST(TarnMap, NewMapAndNewMapByParam) {
  EXPECT_TRUE(NewMap().IsEmpty());
  EXPECT_TRUE(NewMapByParam().IsEmpty());

  TarnMap::Entries given;
  given.emplace("k", Value("v"));
  TarnMap adopted = NewMapByParam(given);
  given.emplace("later", Value(1));
  EXPECT_EQ(adopted.StringValueOrDefault("k", ""), "v");
  EXPECT_FALSE(adopted.HasKey("later")) << "the map owns its entries";
}

TEST(TarnMap, RemoveClearInitAndNulls) {
  TarnMap m = sample();
  EXPECT_EQ(m.Length(), 6u);
  // A stored value without a type and a key that is not there both read as null.
  EXPECT_TRUE(m.IsNull("absent"));
  EXPECT_TRUE(m.IsNull("missing"));
  EXPECT_FALSE(m.IsNull("flag"));

  EXPECT_TRUE(m.Remove("text"));
  EXPECT_FALSE(m.Remove("text"));
  EXPECT_FALSE(m.HasKey("text"));
  EXPECT_EQ(m.Length(), 5u);

  m.Clear();
  EXPECT_TRUE(m.IsEmpty());

  TarnMap::Entries fresh;
  fresh.emplace("a", Value(1));
  // Init replaces the entries with those given; without an argument it leaves the map empty.
  m.Init(fresh);
  EXPECT_EQ(m.Length(), 1u);
  m.Init();
  EXPECT_TRUE(m.IsEmpty());
}

TEST(TarnMap, URLQueryStringIsSortedAndEncoded) {
  TarnMap m = NewMap();
  m.Map.emplace("b", Value(2));
  // The space becomes "+", and the two UTF-8 bytes of the accented letter are encoded one by one.
  // In the value of "c" only "~" is encoded.
  m.Map.emplace("a key", Value("x&y=z/\xC3\xA9"));
  m.Map.emplace("c", Value("-._*~"));
  TextResult r = m.TarnMapToURLQueryString();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, "a+key=x%26y%3Dz%2F%C3%A9&b=2&c=-._*%7E");

  EXPECT_EQ(NewMap().TarnMapToURLQueryString().value, "");

  // One value that cannot become text fails the whole query string.
  m.Map.emplace("flag", Value(false));
  r = m.TarnMapToURLQueryString();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err->Error(), "unsupported type bool");
}

// Unlike the query string, this output accepts each kind in the sample: the bool is written out,
// and the list and the absent value get placeholders.
TEST(TarnMap, ToStringShowsEveryEntryInKeyOrder) {
  EXPECT_EQ(NewMap().ToString(), "{}");
  EXPECT_EQ(sample().ToString(),
            "{absent: <absent>, flag: true, float: 7, list: <list>, minus: -42, text: plain}");
}

}  // namespace
}  // namespace tarn::collections
