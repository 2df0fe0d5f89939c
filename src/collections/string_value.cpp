/*
 * Converts a value to text by its kind, or fails with an error that names the kind.
 */
#include "collections/string_value.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace tarn::collections {

namespace {

// A float-to-integer cast of a value out of range is undefined behaviour, so
// the range is settled before casting.
std::uint64_t saturatingTruncate(double f) {
  // NaN compares false with everything, so it needs its own test; -3.7 and 0.0 end here too.
  if (std::isnan(f) || f <= 0.0) return 0;
  // 2^64 is exact as a double, while the largest uint64 is not and would round up to it. Below it
  // the cast is in range: 2.9 gives 2.
  constexpr double twoTo64 = 18446744073709551616.0;
  if (f >= twoTo64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(f);
}

TextResult unsupported(const Value& val) {
  return TextResult::Fail(
      errors::NewErrorCast("unsupported type " + std::string(KindName(val.kind()))));
}

}  // namespace

TextResult stringValue(const Value& val) {
  switch (val.kind()) {
    case Kind::String:
      return TextResult::Of(val.Text());
    case Kind::Int: case Kind::Int8: case Kind::Int16: case Kind::Int32: case Kind::Int64:
      return TextResult::Of(std::to_string(val.Int()));
    case Kind::Uint: case Kind::Uint8: case Kind::Uint16: case Kind::Uint32: case Kind::Uint64:
      return TextResult::Of(std::to_string(val.Uint()));
    case Kind::Float32: case Kind::Float64:
      return TextResult::Of(std::to_string(saturatingTruncate(val.Float())));
    // Bool, Uintptr and the complex kinds land here along with the containers.
    default:
      return unsupported(val);
  }
}

}  // namespace tarn::collections
