/*
 * Tests the conversion of a single value to text through two tables, one of values that convert
 * and one of values that are refused. Each row becomes its own test, named by the row. Text and
 * integers keep their exact value, floats pass through an unsigned 64-bit integer, and the
 * remaining kinds give an error with code 8 that names the kind. A type with its own name is
 * treated by its underlying kind in both tables.
 */
#include "collections/string_value.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tarn::collections {
namespace {

// One row of the accepted values. The name becomes part of the test's name, so it must be unique
// within the suite and hold only letters, digits and underscores.
struct Converts {
  std::string name;
  Value value;
  std::string text;
};

class StringValueConverts : public ::testing::TestWithParam<Converts> {};

TEST_P(StringValueConverts, GivesText) {
  TextResult r = stringValue(GetParam().value);
  // The error is read only when the assertion fails, that is, when there is one.
  ASSERT_TRUE(r.ok()) << r.err->Error();
  EXPECT_EQ(r.value, GetParam().text);
}

const double kInf = std::numeric_limits<double>::infinity();
// This is 2^64 - 1, the value at which large floats saturate.
const std::string kMaxU64 = "18446744073709551615";

// Doubles just below 2^64 lie 2048 apart, so 18446744073709549568 is the largest that still fits
// and must come out exactly. The next double is 2^64 itself, which saturates to
// 18446744073709551615. Negative floats and NaN give "0", whereas negative integers keep their
// sign.
INSTANTIATE_TEST_SUITE_P(
    Kinds, StringValueConverts,
    ::testing::Values(
        Converts{"Text", Value("hello"), "hello"},
        Converts{"EmptyText", Value(""), ""},
        Converts{"NamedText", Value::OfText(types::Named("HTML", Kind::String), "<b>"), "<b>"},
        Converts{"Int", Value(42), "42"},
        Converts{"Int8Min", Value::OfInt(types::Int8(), -128), "-128"},
        Converts{"Int16", Value::OfInt(types::Int16(), -300), "-300"},
        Converts{"Int32", Value::OfInt(types::Int32(), 2147483647), "2147483647"},
        Converts{"Int64Min", Value::OfInt(types::Int64(), std::numeric_limits<std::int64_t>::min()),
                 "-9223372036854775808"},
        Converts{"NamedInt", Value::OfInt(types::Named("Port", Kind::Int), 8080), "8080"},
        Converts{"Uint", Value(7u), "7"},
        Converts{"Uint8", Value::OfUint(types::Uint8(), 255), "255"},
        Converts{"Uint16", Value::OfUint(types::Uint16(), 65535), "65535"},
        Converts{"Uint32", Value::OfUint(types::Uint32(), 4294967295u), "4294967295"},
        Converts{"Uint64Max", Value::OfUint(types::Uint64(), std::numeric_limits<std::uint64_t>::max()), kMaxU64},
        // Floats are cut toward zero to an unsigned 64-bit integer.
        Converts{"FloatCutNotRounded", Value(3.99), "3"},
        Converts{"Float32", Value(7.9f), "7"},
        Converts{"NamedFloat", Value::OfFloat(types::Named("Celsius", Kind::Float64), 21.5), "21"},
        Converts{"LargestFloatBelow2To64", Value(18446744073709549568.0), "18446744073709549568"},
        // Out of the unsigned range: saturated rather than cast blindly.
        Converts{"NegativeFloat", Value(-7.9), "0"},
        Converts{"NegativeFraction", Value(-0.5), "0"},
        Converts{"NaN", Value(std::numeric_limits<double>::quiet_NaN()), "0"},
        Converts{"PlusInfinity", Value(kInf), kMaxU64},
        Converts{"MinusInfinity", Value(-kInf), "0"},
        Converts{"Exactly2To64", Value(18446744073709551616.0), kMaxU64},
        Converts{"Huge", Value(1e300), kMaxU64}),
    [](const auto& p) { return p.param.name; });

struct Refuses {
  std::string name;
  Value value;
  std::string message;
};

class StringValueRefuses : public ::testing::TestWithParam<Refuses> {};

// The code can be read through the method and through the field, and both must agree.
TEST_P(StringValueRefuses, WithAnErrorCast) {
  TextResult r = stringValue(GetParam().value);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err->GetCode(), 8);
  EXPECT_EQ(r.err->Code, 8);
  EXPECT_EQ(r.err->Error(), GetParam().message);
}

// The message names the kind, not the type: the bool type named "Flag" is reported as "bool", and
// a byte string as "list" because that is its kind. Uintptr is refused although the other unsigned
// integers convert. References are not followed, so a reference to the text "x" fails even though
// "x" alone would convert.
INSTANTIATE_TEST_SUITE_P(
    Kinds, StringValueRefuses,
    ::testing::Values(
        Refuses{"Bool", Value(true), "unsupported type bool"},
        Refuses{"Uintptr", Value::OfUint(types::Uintptr(), 1), "unsupported type uintptr"},
        Refuses{"Complex", Value::OfComplex(types::Complex128(), {1, 2}), "unsupported type complex128"},
        Refuses{"Complex64", Value::OfComplex(types::Complex64(), {1, 2}), "unsupported type complex64"},
        Refuses{"Map", Value::OfMap({}), "unsupported type map"},
        Refuses{"List", Value::OfList({Value(1)}), "unsupported type list"},
        Refuses{"Bytes", Value::OfBytes("abc"), "unsupported type list"},
        Refuses{"Record", Value::OfRecord(types::Named("rec", Kind::Record), {}), "unsupported type record"},
        Refuses{"Reference", Value::Ref(Value("x")), "unsupported type reference"},
        Refuses{"EmptyReference", Value::EmptyRef(types::String()), "unsupported type reference"},
        Refuses{"Function", Value::OfFunction(), "unsupported type function"},
        Refuses{"Queue", Value::OfQueue(), "unsupported type queue"},
        Refuses{"RawAddress", Value::OfRawAddress(16), "unsupported type raw address"},
        Refuses{"NamedBool", Value::OfCustom(types::Named("Flag", Kind::Bool)), "unsupported type bool"},
        Refuses{"Absent", Value(), "unsupported type absent"}),
    [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace tarn::collections
