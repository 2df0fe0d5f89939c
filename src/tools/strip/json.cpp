#include "tools/strip/json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <vector>

#include "tools/strip/capability.h"
#include "tools/strip/number.h"
#include "tools/strip/utf8.h"

namespace tarn::strip {

namespace {

// Deeper values are refused. The walk needs no stack for depth, but each
// reference followed is checked against the whole path, so this bounds that
// work too.
constexpr std::size_t maxNesting = 1000;

constexpr char hexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, char32_t r) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hexDigits[(r >> shift) & 0xF];
}

// Escapes HTML-significant bytes and the two line separators that end a script
// line, in JSON text already known to be valid, and drops white space between
// tokens. Number and literal tokens are kept exactly as written.
void appendCompactHTMLSafe(std::string& out, std::string_view json) {
  // White space is dropped only while this is false; inside a string it is content.
  bool inString = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (!inString) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      if (c == '"') inString = true;
      out += c;
      continue;
    }
    switch (c) {
      case '\\':
        out += c;
        if (i + 1 < json.size()) out += json[++i];
        break;
      case '"':
        inString = false;
        out += c;
        break;
      case '<': case '>': case '&':
        appendUnicodeEscape(out, static_cast<unsigned char>(c));
        break;
      default:
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8. Other sequences that start with E2
        // are copied byte by byte.
        if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < json.size() &&
            static_cast<unsigned char>(json[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(json[i + 2]) == 0xA8 || static_cast<unsigned char>(json[i + 2]) == 0xA9)) {
          appendUnicodeEscape(out, static_cast<unsigned char>(json[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
          i += 2;
        } else {
          out += c;
        }
    }
  }
}

// Every three bytes form a 24-bit number that is cut into four 6-bit indexes. The quotes are
// written here because no base64 character needs escaping.
void appendBase64(std::string& out, std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out += '"';
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                   static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  // One or two bytes are left, padded to four characters with '='. For "Hi", n is 0x486900 and the
  // indexes 18, 6 and 36 give "SGk="; "H" alone gives "SA==".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    auto n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  out += '"';
}

bool isByteString(const Type* t) {
  return t->kind == Kind::List && t->elem != nullptr && t->elem->kind == Kind::Uint8;
}

// Writes a value's JSON text. Lists, maps, records and the references being
// followed are kept open on a list, from the outermost in, rather than on the
// thread's stack: that list is the path from the value given to the one being
// written, which bounds the nesting and tells a reference that loops back.
class encoder {
 public:
  bool encode(const Value& v) {
    const Value* next = &v;
    do {
      if (!begin(*next)) return false;
    } while ((next = nextPart()) != nullptr);
    return true;
  }

  std::string out;
  std::string error;

 private:
  enum class role : std::uint8_t { followed, list, map, record };

  struct openValue {
    openValue(const Value* value, role r) : v(value), what(r) {}

    const Value* v;  // the cell of a reference, else the value itself
    role what;
    std::size_t next = 0;
    bool wroteField = false;
    std::vector<std::pair<std::string, const Value*>> members;  // a map's, in key order
  };

  bool fail(std::string message) {
    error = std::move(message);
    return false;
  }

  // Writes `v`, or the start of it when it has parts; false on failure.
  bool begin(const Value& v) {
    if (open_.size() >= maxNesting) return fail("JSON: a value nested more than 1000 levels deep");
    if (v.IsAbsent()) {
      out += "null";
      return true;
    }
    const Type* type = v.type();
    if (implements(v, jsonMarshalType)) return encodeOwn(v);
    // The plain error keeps its message private, as a record with no exported
    // fields would.
    if (type == types::ErrorText()) {
      out += "{}";
      return true;
    }
    switch (v.kind()) {
      case Kind::Bool:
        out += v.Bool() ? "true" : "false";
        return true;
      case Kind::Int: case Kind::Int8: case Kind::Int16: case Kind::Int32: case Kind::Int64:
        appendInteger(out, v.Int());
        return true;
      case Kind::Uint: case Kind::Uint8: case Kind::Uint16: case Kind::Uint32: case Kind::Uint64:
      case Kind::Uintptr:
        appendInteger(out, v.Uint());
        return true;
      case Kind::Float32:
      case Kind::Float64: {
        const double f = v.Float();
        if (std::isnan(f) || std::isinf(f)) {
          std::string message = "JSON: unsupported value ";
          appendShortestNumber(message, f, false);
          return fail(std::move(message));
        }
        appendShortestNumber(out, f, v.kind() == Kind::Float32);
        return true;
      }
      case Kind::String:
        appendJSONString(out, v.Text());
        return true;
      case Kind::Reference:
        return beginReference(v);
      case Kind::List:
      case Kind::Array:
        if (isByteString(type)) {
          appendBase64(out, v.Text());
          return true;
        }
        open_.emplace_back(&v, role::list);
        out += '[';
        return true;
      case Kind::Map:
        return beginMap(v);
      case Kind::Record:
        open_.emplace_back(&v, role::record);
        out += '{';
        return true;
      case Kind::Complex64: case Kind::Complex128: case Kind::Function: case Kind::Queue:
      case Kind::RawAddress: case Kind::Any: case Kind::Absent:
        break;
    }
    return fail("JSON: unsupported type " + type->name);
  }

  bool encodeOwn(const Value& v) {
    const JSONText own = v.OwnJSON();
    if (!own.error.empty()) {
      return fail("JSON: the own JSON text of type " + v.type()->name + " failed: " + own.error);
    }
    // The check keeps its own list of open brackets, not nested calls, so a
    // text nested however deep is read in constant stack. It takes a NUL byte
    // for the end of the text, though, and would pass whatever follows one.
    if (own.text.find('\0') != std::string::npos || !nlohmann::json::accept(own.text)) {
      return fail("JSON: the own JSON text of type " + v.type()->name + " is not valid JSON");
    }
    appendCompactHTMLSafe(out, own.text);
    return true;
  }

  bool beginReference(const Value& v) {
    if (v.IsEmptyReference()) {
      out += "null";
      return true;
    }
    const Value* cell = v.Cell().get();
    for (const openValue& o : open_) {
      if (o.v == cell) return fail("JSON: a cycle through type " + v.type()->name);
    }
    open_.emplace_back(cell, role::followed);
    return true;
  }

  bool beginMap(const Value& v) {
    std::vector<std::pair<std::string, const Value*>> members;
    members.reserve(v.MapMembers().size());
    for (const auto& [key, value] : v.MapMembers()) {
      std::string k;
      if (key.kind() == Kind::String) {
        k = key.Text();
      } else if (key.IsSignedInt()) {
        appendInteger(k, key.Int());
      } else if (key.IsUnsignedInt()) {
        appendInteger(k, key.Uint());
      } else {
        return fail("JSON: unsupported type " + v.type()->name + " with keys of type " +
                    (key.IsAbsent() ? std::string("absent") : key.type()->name));
      }
      members.emplace_back(std::move(k), &value);
    }
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    open_.emplace_back(&v, role::map).members = std::move(members);
    out += '{';
    return true;
  }

  // Closes what has no parts left and tells the next value to write, with what
  // stands before it written; null when the value given is done.
  const Value* nextPart() {
    while (!open_.empty()) {
      openValue& o = open_.back();
      switch (o.what) {
        case role::followed:
          if (o.next++ == 0) return o.v;
          break;
        case role::list: {
          const Value::List& items = o.v->Items();
          if (o.next < items.size()) {
            if (o.next > 0) out += ',';
            return &items[o.next++];
          }
          out += ']';
          break;
        }
        case role::map:
          if (o.next < o.members.size()) {
            if (o.next > 0) out += ',';
            const auto& [key, value] = o.members[o.next++];
            appendJSONString(out, key);
            out += ':';
            return value;
          }
          out += '}';
          break;
        case role::record: {
          const Value::Fields& fields = o.v->RecordFields();
          while (o.next < fields.size() && !fields[o.next].exported) ++o.next;
          if (o.next < fields.size()) {
            if (o.wroteField) out += ',';
            o.wroteField = true;
            const Field& f = fields[o.next++];
            appendJSONString(out, f.name);
            out += ':';
            return &f.value;
          }
          out += '}';
          break;
        }
      }
      open_.pop_back();
    }
    return nullptr;
  }

  std::vector<openValue> open_;
};

}  // namespace

void appendJSONString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t written = 0;
  std::size_t i = 0;
  auto flush = [&] { out.append(s.data() + written, i - written); };
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      const char* escape = nullptr;
      switch (c) {
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        case '\n': escape = "\\n"; break;
        case '\r': escape = "\\r"; break;
        case '\t': escape = "\\t"; break;
        default: break;
      }
      if (escape != nullptr) {
        flush();
        out += escape;
        written = ++i;
      } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        flush();
        appendUnicodeEscape(out, c);
        written = ++i;
      } else {
        ++i;
      }
      continue;
    }
    const decodedRune d = decodeRune(s.substr(i));
    // The width tells an undecodable byte from a real U+FFFD in the text, which is wider and stays
    // in the run as it is.
    if ((d.rune == runeError && d.width == 1) || d.rune == 0x2028 || d.rune == 0x2029) {
      flush();
      appendUnicodeEscape(out, d.rune);
      written = i + d.width;
    }
    i += d.width;
  }
  flush();
  out += '"';
}

jsonEncoding encodeJSON(const Value& v) {
  encoder e;
  // The common case is one text; room for it and its quotes saves the regrowth.
  if (v.kind() == Kind::String) e.out.reserve(v.Text().size() + 2);
  if (!e.encode(v)) return {false, {}, std::move(e.error)};
  return {true, std::move(e.out), {}};
}

}  // namespace tarn::strip
