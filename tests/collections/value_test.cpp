#include "collections/value.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

TEST(Value, AbsentHasNoType) {
  Value v;
  EXPECT_TRUE(v.IsAbsent());
  EXPECT_EQ(v.kind(), Kind::Invalid);
}

TEST(Value, NamedTextTypesAreDistinctFromPlainText) {
  const Type* html = types::Named("HTML", Kind::String);
  EXPECT_EQ(html, types::Named("HTML", Kind::String));
  EXPECT_NE(html, types::Named("CSS", Kind::String));
  Value typed = Value::OfText(html, "<b>");
  EXPECT_NE(typed.type(), Value("<b>").type());
  EXPECT_EQ(typed.kind(), Kind::String);
  EXPECT_EQ(typed.Text(), "<b>");
}

TEST(Value, ReferencesShareCellsAndMayBeEmpty) {
  auto cell = std::make_shared<Value>(7);
  Value a = Value::Ref(types::Int(), cell);
  Value b = Value::Ref(types::Int(), cell);
  *cell = Value(8);
  EXPECT_EQ(a.Target().Int(), 8);
  EXPECT_EQ(b.Target().Int(), 8);
  EXPECT_EQ(a.type(), types::PointerTo(types::Int()));

  Value empty = Value::EmptyRef(types::Named("HTML", Kind::String));
  EXPECT_TRUE(empty.IsReference());
  EXPECT_TRUE(empty.IsEmptyReference());
  EXPECT_TRUE(empty.Target().IsAbsent());
}

TEST(Value, CapabilitiesComeFromTheType) {
  static const Type stringer{"stringer", Kind::Struct, nullptr,
                             [](const Value& v) { return "own:" + v.Text(); }, {}, {}};
  Value v = Value::OfCustom(&stringer, "x");
  EXPECT_TRUE(v.Has(Capability::TextForm));
  EXPECT_FALSE(v.Has(Capability::Error));
  EXPECT_EQ(v.OwnText(), "own:x");

  Value err = Value::OfError("boom");
  EXPECT_TRUE(err.Has(Capability::Error));
  EXPECT_EQ(err.ErrorText(), "boom");
}

}  // namespace
}  // namespace tarn
