// The library makes an ErrorCast where a stored value cannot be read as text,
// which the maps do to build a URL query string. These tests follow such an
// error from the map that makes it to the caller that keeps it.
#include "errors/error.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "collections/linked_map.h"
#include "collections/map.h"

namespace tarn::errors {
namespace {

using collections::TextResult;

TEST(ErrorCast, AFailedConversionCarriesCodeEightAndNamesTheKindFirstInKeyOrder) {
  collections::TarnMap m = collections::NewMap();
  m.Map.emplace("a", Value(1));
  m.Map.emplace("hosts", Value::OfList({Value("one"), Value("two")}));
  m.Map.emplace("verbose", Value(true));

  const TextResult r = m.TarnMapToURLQueryString();

  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err->GetCode(), 8);
  // "hosts" comes before "verbose", so the list is reported, not the bool.
  EXPECT_EQ(r.err->Error(), "unsupported type list");
  // What was built before the failure ("a=1") does not stand beside the error.
  EXPECT_EQ(r.value, "");
}

TEST(ErrorCast, StaysIntactWhenCopiedMovedAndKeptAfterItsMapIsGone) {
  std::vector<TextResult> kept;
  {
    collections::TarnLinkedMap m = collections::NewLinkedMap();
    m.SetValue("name", Value("quillet"));
    m.SetValue("onRequest", Value::OfFunction());
    kept.push_back(m.TarnMapToURLQueryString());
    kept.push_back(kept.front());
  }
  const TextResult moved = std::move(kept.front());
  kept.erase(kept.begin());
  const TextResult& copy = kept.front();

  for (const TextResult* r : {&moved, &copy}) {
    ASSERT_FALSE(r->ok());
    EXPECT_EQ(r->err->Code, 8);
    EXPECT_EQ(r->err->Error(), "unsupported type function");
    EXPECT_EQ(r->value, "");
  }
}

}  // namespace
}  // namespace tarn::errors
