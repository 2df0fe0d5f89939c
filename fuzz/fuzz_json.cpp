// The JSON encoding: any text becomes a valid JSON string that is safe in
// HTML and script, and values built from the input either encode to valid
// JSON or are refused with a reason.
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "collections/value.h"
#include "fuzz_check.h"
#include "startup/library_startup.h"
#include "tools/strip/json.h"

using tarn::Value;

namespace {

// A small value tree drawn from the input's bytes.
class Builder {
 public:
  explicit Builder(std::string_view in) : in_(in) {}

  // The first byte modulo 8 picks the kind, and the bytes after it supply the content. Each call
  // on non-empty input uses up at least one byte, so the recursion ends; an empty input gives a
  // default Value.
  Value Next(int depth = 0) {
    if (in_.empty()) return Value();
    unsigned char kind = Take();
    switch (kind % 8) {
      case 0: return Value(Text());
      // The signed cast gives both signs: byte 0xFF becomes -1, so the value is -1000003.
      case 1: return Value(static_cast<long long>(static_cast<signed char>(Take())) * 1000003);
      case 2: {
        double d = static_cast<double>(Take()) / 7.0;
        // JSON has no number for NaN, so a second byte of 0xFF brings that case in; bytes 0x0E
        // 0x00 give 2.0 instead.
        if (Take() == 0xFF) d = std::nan("");
        return Value(d);
      }
      case 3: return Value(Take() % 2 == 0);
      case 4:
        if (depth < 4) {
          Value::List items;
          // The loop also stops when the input runs out: a count byte of 7 asks for three items,
          // but gives an empty list if nothing follows.
          for (unsigned n = Take() % 4; n > 0 && !in_.empty(); --n) items.push_back(Next(depth + 1));
          return Value::OfList(std::move(items));
        }
        return Value();
      case 5:
        if (depth < 4) {
          Value::Members members;
          for (unsigned n = Take() % 4; n > 0 && !in_.empty(); --n) {
            members.emplace_back(Value(Text()), Next(depth + 1));
          }
          return Value::OfMap(std::move(members));
        }
        return Value();
      case 6: return Value::OfBytes(Text());
      default: return Value::Ref(Next(depth + 1));
    }
  }

 private:
  // Past the end this reads as 0, so callers need no check of their own.
  unsigned char Take() {
    if (in_.empty()) return 0;
    auto b = static_cast<unsigned char>(in_[0]);
    in_.remove_prefix(1);
    return b;
  }
  std::string Text() {
    std::size_t n = Take() % 16;
    // remove_prefix past the end is undefined, so the length is cut to what is left.
    if (n > in_.size()) n = in_.size();
    std::string t(in_.substr(0, n));
    in_.remove_prefix(n);
    return t;
  }
  std::string_view in_;
};

bool SafeInMarkup(std::string_view json) {
  return json.find_first_of("<>&") == std::string_view::npos &&
         json.find("\xE2\x80\xA8") == std::string_view::npos &&
         json.find("\xE2\x80\xA9") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarn::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view text = fuzzing::AsText(data, size);
  std::string quoted;
  tarn::strip::appendJSONString(quoted, text);
  FUZZ_CHECK(SafeInMarkup(quoted), "a JSON string holds no < > & U+2028 U+2029 as itself");
  // The false turns exceptions off: bad JSON comes back as a discarded value.
  auto parsed = nlohmann::json::parse(quoted, nullptr, false);
  FUZZ_CHECK(!parsed.is_discarded() && parsed.is_string(), "a JSON string is valid JSON");
  // Parsing the raw text between quotes rules out invalid UTF-8 and raw control characters, which
  // are not held to an exact round trip.
  if (nlohmann::json::accept("\"" + std::string(text) + "\"") &&
      text.find_first_of("\"\\") == std::string_view::npos) {
    FUZZ_CHECK(parsed.get<std::string>() == text, "valid UTF-8 text comes back as it was");
  }

  Builder builder(text);
  Value v = builder.Next();
  tarn::strip::jsonEncoding enc = tarn::strip::encodeJSON(v);
  if (enc.ok) {
    FUZZ_CHECK(nlohmann::json::accept(enc.text), "an encoding is valid JSON");
    FUZZ_CHECK(SafeInMarkup(enc.text), "an encoding is safe in markup");
  } else {
    FUZZ_CHECK(!enc.error.empty(), "a refusal says why");
  }
  return 0;
}
