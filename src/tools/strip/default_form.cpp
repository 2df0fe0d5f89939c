// The default form of a value (appendDefaultForm). Composite values are
// walked with a list of the open ones rather than by nested calls, so the
// thread's stack does not limit how deep a value may nest.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/strip/format.h"
#include "tools/strip/number.h"

namespace tarn::strip {

namespace {

// Composite values nest through shared storage; past this depth their parts
// are written "...", which also bounds the work a value shared many times
// over can ask for.
constexpr int maxNesting = 512;

bool isByteString(const Value& v) {
  const Type* t = v.type();
  return t != nullptr && t->kind == Kind::List && t->elem != nullptr && t->elem->kind == Kind::Uint8;
}

bool isComposite(const Value& v) {
  switch (v.kind()) {
    case Kind::List: case Kind::Array: case Kind::Map: case Kind::Record:
      return !v.Has(Capability::Error) && !v.Has(Capability::TextForm);
    default:
      return false;
  }
}

// The form of a value that is not composite (or is, but speaks for itself).
void appendFlat(std::string& out, const Value& v) {
  if (v.IsAbsent()) {
    out += "<nil>";
    return;
  }
  if (v.Has(Capability::Error)) {
    out += v.ErrorText();
    return;
  }
  if (v.Has(Capability::TextForm)) {
    out += v.OwnText();
    return;
  }
  switch (v.kind()) {
    case Kind::String:
      out += v.Text();
      return;
    case Kind::Bool:
      out += v.Bool() ? "true" : "false";
      return;
    case Kind::Int: case Kind::Int8: case Kind::Int16: case Kind::Int32: case Kind::Int64:
      appendInteger(out, v.Int());
      return;
    case Kind::Uint: case Kind::Uint8: case Kind::Uint16: case Kind::Uint32: case Kind::Uint64:
    case Kind::Uintptr:
      appendInteger(out, v.Uint());
      return;
    case Kind::Float32:
    case Kind::Float64:
      appendShortestNumber(out, v.Float(), v.kind() == Kind::Float32);
      return;
    case Kind::Complex64:
    case Kind::Complex128: {
      const bool single = v.kind() == Kind::Complex64;
      out += '(';
      appendShortestNumber(out, v.Complex().real(), single);
      const double im = v.Complex().imag();
      if (!(im < 0) && !std::signbit(im)) out += '+';
      appendShortestNumber(out, im, single);
      out += "i)";
      return;
    }
    case Kind::Reference:
      if (v.IsEmptyReference()) {
        out += "<nil>";
      } else {
        out += "0x";
        appendInteger(out, reinterpret_cast<std::uintptr_t>(v.Cell().get()), 16);
      }
      return;
    case Kind::RawAddress:
      out += "0x";
      appendInteger(out, v.Address(), 16);
      return;
    case Kind::Function: case Kind::Queue: case Kind::Any: case Kind::Absent:
      out += '(';
      out += v.type()->name;
      out += ')';
      return;
    case Kind::List: case Kind::Array: case Kind::Map: case Kind::Record:
      return;
  }
}

// A composite value whose parts are being written, one at a time, into `out`.
// A map first writes the forms of its keys, each into its own text, then its
// members in the order of those texts.
struct openValue {
  openValue(const Value* value, int valueDepth, std::string* text)
      : v(value), kind(value->kind()), depth(valueDepth), out(text) {}

  const Value* v;
  Kind kind;
  int depth;
  std::string* out;
  std::size_t next = 0;
  bool keysWritten = false;
  std::vector<std::pair<std::string, const Value*>> members;
};

// Where the walk goes next: a part of an open value, its depth and the text it
// is written into.
struct part {
  const Value* v;
  int depth;
  std::string* out;
};

// Writes the start of `p` and opens it when it has parts, or writes all of it.
void begin(const part& p, std::vector<openValue>& open) {
  const Value& v = *p.v;
  std::string& out = *p.out;
  if (!isComposite(v)) {
    appendFlat(out, v);
    return;
  }
  if (p.depth >= maxNesting) {
    out += "...";
    return;
  }
  switch (v.kind()) {
    case Kind::List:
    case Kind::Array:
      out += '[';
      if (isByteString(v)) {
        bool first = true;
        for (unsigned char b : v.Text()) {
          if (!first) out += ' ';
          first = false;
          appendInteger(out, static_cast<unsigned>(b));
        }
        out += ']';
        return;
      }
      break;
    case Kind::Map: {
      openValue map(&v, p.depth, &out);
      map.members.reserve(v.MapMembers().size());
      for (const auto& member : v.MapMembers()) map.members.emplace_back(std::string(), &member.second);
      open.push_back(std::move(map));
      return;
    }
    case Kind::Record:
      out += '{';
      break;
    default:
      return;
  }
  open.emplace_back(&v, p.depth, &out);
}

// Closes the open values that have no parts left and tells the next part to
// write; false when the walk is done. A key's text lives in its map's list of
// members, whose storage stays where it is while the key is written.
bool nextPart(std::vector<openValue>& open, part& p) {
  while (!open.empty()) {
    openValue& o = open.back();
    const int depth = o.depth + 1;
    switch (o.kind) {
      case Kind::List:
      case Kind::Array: {
        const Value::List& items = o.v->Items();
        if (o.next < items.size()) {
          if (o.next > 0) *o.out += ' ';
          p = {&items[o.next++], depth, o.out};
          return true;
        }
        *o.out += ']';
        break;
      }
      case Kind::Map: {
        if (!o.keysWritten) {
          if (o.next < o.members.size()) {
            p = {&o.v->MapMembers()[o.next].first, depth, &o.members[o.next].first};
            ++o.next;
            return true;
          }
          // Written in order of the keys' text so that equal maps read alike.
          std::stable_sort(o.members.begin(), o.members.end(),
                           [](const auto& a, const auto& b) { return a.first < b.first; });
          o.keysWritten = true;
          o.next = 0;
          *o.out += "map[";
        }
        if (o.next < o.members.size()) {
          if (o.next > 0) *o.out += ' ';
          *o.out += o.members[o.next].first;
          *o.out += ':';
          p = {o.members[o.next].second, depth, o.out};
          ++o.next;
          return true;
        }
        *o.out += ']';
        break;
      }
      default: {
        const Value::Fields& fields = o.v->RecordFields();
        if (o.next < fields.size()) {
          if (o.next > 0) *o.out += ' ';
          p = {&fields[o.next++].value, depth, o.out};
          return true;
        }
        *o.out += '}';
        break;
      }
    }
    open.pop_back();
  }
  return false;
}

}  // namespace

void appendDefaultForm(std::string& out, const Value& v) {
  std::vector<openValue> open;
  part p{&v, 0, &out};
  do {
    begin(p, open);
  } while (nextPart(open, p));
}

}  // namespace tarn::strip
