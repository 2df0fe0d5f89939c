#include "collections/value.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/small_stack.h"

namespace tarn {
namespace {

TEST(Value, AbsentHasNoType) {
  Value v;
  EXPECT_TRUE(v.IsAbsent());
  EXPECT_EQ(v.kind(), Kind::Absent);
}

TEST(Value, NamedTextTypesAreDistinctFromPlainText) {
  // The same name and kind must yield the same pointer, because type comparison rests on it;
  // another name yields a different one, and so does the plain string type.
  const Type* html = types::Named("HTML", Kind::String);
  EXPECT_EQ(html, types::Named("HTML", Kind::String));
  EXPECT_NE(html, types::Named("CSS", Kind::String));
  Value typed = Value::OfText(html, "<b>");
  EXPECT_NE(typed.type(), Value("<b>").type());
  EXPECT_EQ(typed.kind(), Kind::String);
  EXPECT_EQ(typed.Text(), "<b>");
}

TEST(Value, ReferencesShareCellsAndMayBeEmpty) {
  // Both references hold this cell, so assigning to it afterwards changes what each of them reads.
  auto cell = std::make_shared<Value>(7);
  Value a = Value::Ref(types::Int(), cell);
  Value b = Value::Ref(types::Int(), cell);
  *cell = Value(8);
  EXPECT_EQ(a.Target().Int(), 8);
  EXPECT_EQ(b.Target().Int(), 8);
  EXPECT_EQ(a.type(), types::ReferenceTo(types::Int()));

  // An empty reference still counts as a reference and knows its target type, but reading its
  // target gives an absent value.
  Value empty = Value::EmptyRef(types::Named("HTML", Kind::String));
  EXPECT_TRUE(empty.IsReference());
  EXPECT_TRUE(empty.IsEmptyReference());
  EXPECT_TRUE(empty.Target().IsAbsent());
}

TEST(Value, CapabilitiesComeFromTheType) {
  // The function in the descriptor supplies the value's own text, so "x" reads as "own:x". The
  // slots after it are empty, and the value has no error ability.
  static const Type stringer{"stringer", Kind::Record, nullptr,
                             [](const Value& v) { return "own:" + v.Text(); }, {}, {}};
  Value v = Value::OfCustom(&stringer, "x");
  EXPECT_TRUE(v.Has(Capability::TextForm));
  EXPECT_FALSE(v.Has(Capability::Error));
  EXPECT_EQ(v.OwnText(), "own:x");

  Value err = Value::OfError("boom");
  EXPECT_TRUE(err.Has(Capability::Error));
  EXPECT_EQ(err.ErrorText(), "boom");
}

TEST(Value, TypesAreNamedInTheLibrarysOwnWords) {
  const Type* htmlType = types::Named("HTML", Kind::String);
  // Name and kind can differ: a byte string has the kind List, and an error text the kind
  // Reference. A reference with no target type is described as "reference to any".
  const struct {
    const Type* type;
    const char* name;
    Kind kind;
  } cases[] = {
      {types::List(), "list", Kind::List},
      {types::Map(), "map", Kind::Map},
      {types::Function(), "function", Kind::Function},
      {types::Queue(), "queue", Kind::Queue},
      {types::RawAddress(), "raw address", Kind::RawAddress},
      {types::Bytes(), "byte string", Kind::List},
      {types::ErrorText(), "error text", Kind::Reference},
      {types::ReferenceTo(types::Int()), "reference to int", Kind::Reference},
      {types::ReferenceTo(types::ReferenceTo(types::List())), "reference to reference to list", Kind::Reference},
      {types::ReferenceTo(htmlType), "reference to HTML", Kind::Reference},
      {types::ReferenceTo(nullptr), "reference to any", Kind::Reference},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.type->name, c.name);
    EXPECT_EQ(c.type->kind, c.kind) << c.name;
  }
  EXPECT_EQ(Value::Ref(Value(1)).type()->name, "reference to int");
}

TEST(KindName, IsLowerCaseWords) {
  const struct {
    Kind kind;
    const char* name;
  } named[] = {
      {Kind::Absent, "absent"},       {Kind::Bool, "bool"},         {Kind::Uintptr, "uintptr"},
      {Kind::Complex128, "complex128"}, {Kind::Array, "array"},     {Kind::Queue, "queue"},
      {Kind::Function, "function"},   {Kind::Any, "any"},           {Kind::Map, "map"},
      {Kind::Reference, "reference"}, {Kind::List, "list"},         {Kind::Record, "record"},
      {Kind::RawAddress, "raw address"},
  };
  for (const auto& c : named) EXPECT_EQ(KindName(c.kind), c.name);

  // The names not listed above too are lower-case words.
  for (int k = static_cast<int>(Kind::Absent); k <= static_cast<int>(Kind::RawAddress); ++k) {
    const std::string_view name = KindName(static_cast<Kind>(k));
    EXPECT_FALSE(name.empty()) << k;
    for (char c : name) {
      // Digits are needed for names such as "complex128", and the space for "raw address".
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ') << k << ": " << name;
    }
  }
}

// The ways one value can hold another.
enum class nesting { list, mapValue, mapKey, record, cell, mixed };

Value wrap(nesting how, Value inner, std::size_t level) {
  switch (how == nesting::mixed ? static_cast<nesting>(level % 5) : how) {
    case nesting::list:
      return Value::OfList({std::move(inner)});
    case nesting::mapValue:
      return Value::OfMap({{Value("k"), std::move(inner)}});
    case nesting::mapKey:
      return Value::OfMap({{std::move(inner), Value(1)}});
    case nesting::record:
      return Value::OfRecord(types::Named("test.Box", Kind::Record), {{"In", std::move(inner), true}});
    default:
      return Value::Ref(types::Int(), std::make_shared<Value>(std::move(inner)));
  }
}

Value nested(nesting how, std::size_t depth, Value leaf = Value(1)) {
  Value v = std::move(leaf);
  for (std::size_t level = 0; level < depth; ++level) v = wrap(how, std::move(v), level);
  return v;
}

// The value one level in, by the way `wrap` put it there.
const Value& inner(const Value& v) {
  switch (v.kind()) {
    case Kind::List: return v.Items().front();
    case Kind::Map: {
      const auto& [key, value] = v.MapMembers().front();
      return key.kind() == Kind::String ? value : key;
    }
    case Kind::Record: return v.RecordFields().front().value;
    default: return v.Target();
  }
}

// Deleting the last owner of a deep value takes it apart on a small stack,
// however the levels hold each other; a copy still held keeps every level.
TEST(Value, DeepValuesAreDeletedOnASmallStack) {
  const struct {
    const char* name;
    nesting how;
  } cases[] = {
      {"lists", nesting::list},   {"map values", nesting::mapValue}, {"map keys", nesting::mapKey},
      {"records", nesting::record}, {"cells", nesting::cell},        {"all mixed", nesting::mixed},
  };
  constexpr std::size_t depth = 100'000;
  for (const auto& c : cases) {
    Value v = nested(c.how, depth, Value(true));
    Value copy = v;
    stacks::onSmallStack([&] { v = Value(); });
    const Value* at = &copy;
    std::size_t levels = 0;
    while (levels <= depth && at->kind() != Kind::Bool) {
      at = &inner(*at);
      ++levels;
    }
    EXPECT_EQ(levels, depth) << c.name;
    EXPECT_TRUE(at->Bool()) << c.name;
    stacks::onSmallStack([&] { copy = Value(); });
    EXPECT_TRUE(copy.IsAbsent()) << c.name;
  }
}

// A cell that refers back to itself is kept by that reference, as a loop of
// shared owners is; breaking the loop frees it.
TEST(Value, AReferenceLoopStaysUntilBroken) {
  auto cell = std::make_shared<Value>();
  std::weak_ptr<Value> watch = cell;
  *cell = nested(nesting::list, 1000, Value::Ref(types::Int(), cell));
  cell.reset();
  ASSERT_FALSE(watch.expired());
  stacks::onSmallStack([&] { *watch.lock() = Value(); });
  EXPECT_TRUE(watch.expired());
}

// Each level of a chain made by Ref has a reference type of its own, kept for
// the life of the process, so the names stop spelling the chain out.
TEST(Value, ReferenceTypeNamesStayShortOnLongChains) {
  std::string spelt;
  for (int i = 0; i < 16; ++i) spelt += "reference to ";
  Value chain(1);
  std::vector<const Type*> levels;
  for (int i = 0; i < 1000; ++i) {
    chain = Value::Ref(chain);
    levels.push_back(chain.type());
  }
  EXPECT_EQ(levels[15]->name, spelt + "int");
  EXPECT_EQ(levels[16]->name, spelt + "... int");
  EXPECT_EQ(levels[999]->name, spelt + "... int");
  EXPECT_NE(levels[16], levels[999]);
  EXPECT_EQ(levels[999]->elem, levels[998]);
  EXPECT_EQ(types::ReferenceTo(levels[998]), levels[999]);
}

}  // namespace
}  // namespace tarn
