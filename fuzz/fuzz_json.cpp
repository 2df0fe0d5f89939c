// The JSON encoding: any text becomes a valid JSON string that is safe in
// HTML and script, values built from the input (nested as deep as it is long)
// either encode to valid JSON or are refused with a reason, and the input as a
// value's own JSON text is taken exactly when it is valid.
#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "collections/value.h"
#include "fuzz_check.h"
#include "startup/library_startup.h"
#include "tools/strip/format.h"
#include "tools/strip/json.h"

using tarn::Value;

namespace {

// A value tree drawn from the input's bytes, in prefix order: a kind byte,
// then what that kind needs (a count for lists and maps, a key's text before
// each member's value). Built with a list of the open lists, maps and
// references, so an input of a few thousand bytes may nest as deep as it is
// long without the builder itself nesting calls.
class Builder {
 public:
  explicit Builder(std::string_view in) : in_(in) {}

  Value Next() {
    std::vector<Open> open;
    for (;;) {
      Value v;
      if (!Begin(open, v)) continue;
      // `v` is whole: it goes into the value open around it, which may be
      // whole then too.
      for (;;) {
        if (open.empty()) return v;
        Open& o = open.back();
        if (o.kind == Open::ref) {
          v = Value::Ref(std::move(v));
        } else {
          if (o.kind == Open::list) {
            o.items.push_back(std::move(v));
          } else {
            o.members.emplace_back(Value(std::move(o.key)), std::move(v));
          }
          if (--o.left > 0 && !in_.empty()) {
            if (o.kind == Open::map) o.key = Text();
            break;
          }
          v = o.kind == Open::list ? Value::OfList(std::move(o.items)) : Value::OfMap(std::move(o.members));
        }
        open.pop_back();
      }
    }
  }

 private:
  struct Open {
    enum { list, map, ref } kind;
    unsigned left = 0;
    Value::List items;
    Value::Members members;
    std::string key;
  };

  // Reads one kind byte: a whole value goes to `v` (true), or a list, map or
  // reference is opened for the values that follow (false). One that can hold
  // nothing more is whole at once.
  bool Begin(std::vector<Open>& open, Value& v) {
    if (in_.empty()) {
      v = Value();
      return true;
    }
    const unsigned char kind = Take();
    switch (kind % 8) {
      case 0: v = Value(Text()); return true;
      case 1: v = Value(static_cast<long long>(static_cast<signed char>(Take())) * 1000003); return true;
      case 2: {
        double d = static_cast<double>(Take()) / 7.0;
        if (Take() == 0xFF) d = std::nan("");
        v = Value(d);
        return true;
      }
      case 3: v = Value(Take() % 2 == 0); return true;
      case 4:
      case 5: {
        const unsigned count = Take() % 4;
        if (count == 0 || in_.empty()) {
          v = kind % 8 == 4 ? Value::OfList({}) : Value::OfMap({});
          return true;
        }
        open.push_back(Open{kind % 8 == 4 ? Open::list : Open::map, count, {}, {}, {}});
        if (kind % 8 == 5) open.back().key = Text();
        return false;
      }
      case 6: v = Value::OfBytes(Text()); return true;
      default:
        open.push_back(Open{Open::ref, 1, {}, {}, {}});
        return false;
    }
  }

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

// A type whose own JSON text is the value's text, whatever it holds.
const tarn::Type ownJSONType{"fuzz.OwnJSON", tarn::Kind::Record, nullptr, {}, {},
                             [](const Value& v) { return tarn::JSONText{v.Text(), {}}; }};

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
  auto parsed = nlohmann::json::parse(quoted, nullptr, false);
  FUZZ_CHECK(!parsed.is_discarded() && parsed.is_string(), "a JSON string is valid JSON");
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
  // The same value in its default form; it holds no loop, so this only has to end.
  std::string form;
  tarn::strip::appendDefaultForm(form, v);

  // The input as an own JSON text, nested as deep as the input likes.
  // A NUL byte ends the text for the JSON reader, but no valid JSON holds one.
  const bool valid = text.find('\0') == std::string_view::npos && nlohmann::json::accept(text);
  tarn::strip::jsonEncoding own = tarn::strip::encodeJSON(Value::OfCustom(&ownJSONType, std::string(text)));
  FUZZ_CHECK(own.ok == valid, "an own JSON text is taken exactly when it is valid JSON");
  if (own.ok) {
    FUZZ_CHECK(nlohmann::json::accept(own.text), "a taken own JSON text stays valid JSON");
    FUZZ_CHECK(SafeInMarkup(own.text), "a taken own JSON text is made safe in markup");
  }
  return 0;
}
