/*
 * Pins down what encodeJSON writes for a value and what it says when it refuses one. Two tables
 * drive the checks: one pairs values with their exact JSON text, the other pairs values with their
 * exact error message, and a loop after each table encodes its rows one by one. A third test
 * separates a reference that is merely repeated from one that leads back to itself, which the
 * second table expects to be refused. Expected strings are compared whole, so a change of spacing,
 * key order or wording shows up here.
 */
#include "tools/strip/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tools/strip/args.h"

namespace tarn::strip {
namespace {

using namespace std::string_literals;

// The table decides what want means: the JSON text in Encodes, the error message in Failures.
struct encodeCase {
  const char* name;
  Value in;
  std::string want;
};

TEST(EncodeJSON, Encodes) {
  // Backs the record row, where the field flagged false, age, must be missing from the output
  // while Name and Tags stay in their given order.
  const Type* person = types::Named("test.Person", Kind::Record);
  // Several rows sit in pairs around a boundary: 1e20 is written out in full but 1e21 takes an
  // exponent, and 0.000001 stays plain while 1.5e-7 does not. Keys sort as text, so "10" comes
  // before "9" and "B" before "a". In the undecodable row the bytes ff and c3 give one replacement
  // character apiece, and ed a0 80 gives three, one per byte.
  const encodeCase cases[] = {
      {"absent", Value(), "null"},
      {"false", Value(false), "false"},
      {"int64 limits", Value::OfList({Value(std::numeric_limits<long long>::min()),
                                      Value(std::numeric_limits<unsigned long long>::max())}),
       "[-9223372036854775808,18446744073709551615]"},
      {"shortest double", Value(0.1), "0.1"},
      {"shortest float", Value(0.1f), "0.1"},
      {"large", Value(1e21), "1e+21"},
      {"below exponent form", Value(1e20), "100000000000000000000"},
      {"small", Value(1.5e-7), "1.5e-7"},
      {"above exponent form", Value(0.000001), "0.000001"},
      {"negative zero", Value(-0.0), "-0"},
      {"integral double", Value(3.0), "3"},
      {"string escapes", Value("\"\\\n\r\t\x01\x1f/"), R"("\"\\\n\r\t\u0001\u001f/")"},
      {"html-safe", Value("<a href='x'>&amp;</a>"), R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"separators", Value("\u2028\u2029"), R"("\u2028\u2029")"},
      {"undecodable bytes", Value("a\xff\xc3(\xed\xa0\x80"), R"("a\ufffd\ufffd(\ufffd\ufffd\ufffd")"},
      {"non-ascii kept", Value("é😀\x7f"), "\"é😀\x7f\""},
      {"NUL", Value("\0"s), R"("\u0000")"},
      {"bytes", Value::OfBytes("\x00\xff\x10hi"s), R"("AP8QaGk=")"},
      {"bytes one left", Value::OfBytes("a"), R"("YQ==")"},
      {"empty bytes", Value::OfBytes(""), R"("")"},
      {"empty list", Value::OfList({}), "[]"},
      {"nested list", Value::OfList({Value::OfList({}), Value::OfList({Value()})}), "[[],[null]]"},
      {"map order", Value::OfMap({{Value("b"), Value(1)}, {Value("B"), Value(2)}, {Value("a"), Value(3)}}),
       R"({"B":2,"a":3,"b":1})"},
      {"map key escaped", Value::OfMap({{Value("<k>"), Value(1)}}), R"({"\u003ck\u003e":1})"},
      {"integer keys", Value::OfMap({{Value(10), Value(1)}, {Value(9), Value(2)}}), R"({"10":1,"9":2})"},
      {"record", Value::OfRecord(person, {{"Name", Value("Al"), true}, {"age", Value(3), false},
                                          {"Tags", Value::OfList({Value("x")}), true}}),
       R"({"Name":"Al","Tags":["x"]})"},
      {"reference", Value::Ref(Value::Ref(Value(5))), "5"},
      {"own JSON nested", Value::OfList({testing::ownJSON(" [ \"<\" ] ")}), R"([["\u003c"]])"},
      {"own JSON keeps number text", testing::ownJSON("1.000e2"), "1.000e2"},
      {"own JSON escape sequences kept", testing::ownJSON(R"("\"\\\u0041")"), R"("\"\\\u0041")"},
      {"stringer is a record here", Value::OfList({testing::stringer("s")}), "[{}]"},
  };
  for (const auto& c : cases) {
    jsonEncoding got = encodeJSON(c.in);
    // The error is printed because a refused value would otherwise show only as a text mismatch on
    // the next check.
    EXPECT_TRUE(got.ok) << c.name << ": " << got.error;
    EXPECT_EQ(got.text, c.want) << c.name;
  }
}

TEST(EncodeJSON, SharedCellsAreNoLoop) {
  // The same reference stands twice side by side, neither inside the other. An encoder that
  // remembered all references seen, instead of those it is still inside, would wrongly report a
  // cycle.
  const Value shared = Value::Ref(Value("s"));
  jsonEncoding got = encodeJSON(Value::OfList({shared, shared}));
  EXPECT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.text, R"(["s","s"])");
}

// Each message says what could not be written: the type or value, and the
// type that the cycle runs through or whose own JSON text failed.
TEST(EncodeJSON, Failures) {
  // Declared before the table, so it is destroyed after the rows that use its reference.
  testing::selfReference loop;
  Value deep(1);
  // Wraps the number in 2000 lists, far enough past the limit that this row does not depend on the
  // exact edge.
  for (int i = 0; i < 2000; ++i) deep = Value::OfList({deep});
  // Rows with a NUL byte need the s suffix, which keeps the bytes after it: "1" alone would be
  // valid JSON, and the row must prove that the text behind the NUL is looked at too.
  const encodeCase cases[] = {
      {"function", Value::OfFunction(), "JSON: unsupported type function"},
      {"function in a list", Value::OfList({Value(1), Value::OfFunction()}), "JSON: unsupported type function"},
      {"queue", Value::OfQueue(), "JSON: unsupported type queue"},
      {"NaN", Value(std::nan("")), "JSON: unsupported value NaN"},
      {"infinity", Value(HUGE_VAL), "JSON: unsupported value +Inf"},
      {"negative infinity", Value(-HUGE_VAL), "JSON: unsupported value -Inf"},
      {"complex", Value::OfComplex(types::Complex64(), {}), "JSON: unsupported type complex64"},
      {"raw address", Value::OfRawAddress(1), "JSON: unsupported type raw address"},
      {"loop", loop.ref, "JSON: a cycle through type reference to int"},
      {"map with a bool key", Value::OfMap({{Value(true), Value(1)}}),
       "JSON: unsupported type map with keys of type bool"},
      {"map with an absent key", Value::OfMap({{Value(), Value(1)}}),
       "JSON: unsupported type map with keys of type absent"},
      {"own JSON failing", testing::ownJSON("!broken"), "JSON: the own JSON text of type test.OwnJSON failed: broken"},
      {"own JSON invalid", testing::ownJSON("{'a':1}"), "JSON: the own JSON text of type test.OwnJSON is not valid JSON"},
      {"own JSON not UTF-8", testing::ownJSON("\"\xff\""),
       "JSON: the own JSON text of type test.OwnJSON is not valid JSON"},
      {"own JSON with markup after a NUL", testing::ownJSON("1\0</script><b>"s),
       "JSON: the own JSON text of type test.OwnJSON is not valid JSON"},
      {"own JSON with a NUL in a string", testing::ownJSON("\"a\0b\""s),
       "JSON: the own JSON text of type test.OwnJSON is not valid JSON"},
      {"too deep", deep, "JSON: a value nested more than 1000 levels deep"},
  };
  for (const auto& c : cases) {
    jsonEncoding got = encodeJSON(c.in);
    EXPECT_FALSE(got.ok) << c.name;
    EXPECT_EQ(got.error, c.want) << c.name;
  }
}

}  // namespace
}  // namespace tarn::strip
