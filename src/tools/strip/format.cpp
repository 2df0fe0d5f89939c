/*
 * Turns a template and its arguments into a message in one pass from left to right, and writes
 * text as quoted literals. Each placeholder other than a percent sign takes the next argument;
 * text placeholders go through its default form, are cut to the precision and only then quoted.
 * Mismatches end up as marks in the output, so formatf has no error result for callers to check.
 * The helpers append to the caller's string and share no state.
 */
#include "tools/strip/format.h"

#include <utf8proc.h>

#include <algorithm>
#include <vector>

#include "tools/strip/number.h"
#include "tools/strip/utf8.h"

namespace tarn::strip {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

bool isTextKind(const Value& v) { return !v.IsAbsent() && v.kind() == Kind::String; }

bool isByteString(const Value& v) {
  const Type* t = v.type();
  return t != nullptr && t->kind == Kind::List && t->elem != nullptr && t->elem->kind == Kind::Uint8;
}

std::string_view typeName(const Value& v) {
  return v.IsAbsent() ? std::string_view("<nil>") : std::string_view(v.type()->name);
}

// The type name is left out for an absent value, whose default form already says it: %d then gives
// "%!d(<nil>)".
void appendBadVerb(std::string& out, char verb, const Value& v) {
  out += "%!";
  out += verb;
  out += '(';
  if (!v.IsAbsent()) {
    out += typeName(v);
    out += '=';
  }
  appendDefaultForm(out, v);
  out += ')';
}

void appendHexBytes(std::string& out, std::string_view s) {
  // Reading each byte as unsigned keeps the shift from yielding a negative index for bytes of 0x80
  // and above.
  for (unsigned char b : s) {
    out += hexDigits[b >> 4];
    out += hexDigits[b & 0xF];
  }
}

}  // namespace

bool isPrint(char32_t r) {
  // The blank is a separator by category, so it has to be let through here; other separators, such
  // as U+00A0, count as not printable.
  if (r == U' ') return true;
  if (r > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  while (!s.empty()) {
    const decodedRune d = decodeRune(s);
    const std::string_view bytes = s.substr(0, d.width);
    s.remove_prefix(d.width);
    const char32_t r = d.rune;
    // Width tells an invalid byte from a genuine U+FFFD, which takes three bytes and is copied as
    // it stands.
    if (r == runeError && d.width == 1) {
      out += "\\x";
      appendHexBytes(out, bytes);
      continue;
    }
    // Must come before the isPrint test, since both characters are printable and would otherwise
    // go out unescaped.
    if (r == U'"' || r == U'\\') {
      out += '\\';
      out += static_cast<char>(r);
      continue;
    }
    if (isPrint(r)) {
      out += bytes;
      continue;
    }
    switch (r) {
      case U'\a': out += "\\a"; continue;
      case U'\b': out += "\\b"; continue;
      case U'\f': out += "\\f"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\v': out += "\\v"; continue;
      default: break;
    }
    if (r < U' ' || r == 0x7F) {
      out += "\\x";
      appendHexBytes(out, bytes);
    } else {
      const bool wide = r > 0xFFFF;
      out += wide ? "\\U" : "\\u";
      for (int shift = wide ? 28 : 12; shift >= 0; shift -= 4) out += hexDigits[(r >> shift) & 0xF];
    }
  }
  out += '"';
}

std::string quote(std::string_view s) {
  std::string out;
  appendQuoted(out, s);
  return out;
}

std::string_view firstChars(std::string_view s, std::size_t n) {
  std::size_t end = 0;
  // Advances by whole characters, so the cut never splits a valid one; an `n` beyond the text's
  // length returns all of it.
  for (std::size_t i = 0; i < n && end < s.size(); ++i) end += decodeRune(s.substr(end)).width;
  return s.substr(0, end);
}

std::string formatList(std::span<const Value* const> values) {
  std::string out;
  const Value* previous = nullptr;
  for (const Value* v : values) {
    // The values 1, 2, "a", 3 give "1 2a3": only the first pair has no text in it.
    if (previous != nullptr && !isTextKind(*previous) && !isTextKind(*v)) out += ' ';
    appendDefaultForm(out, *v);
    previous = v;
  }
  return out;
}

std::string formatList(std::span<const Value> values) {
  std::vector<const Value*> pointers;
  // Only addresses are gathered, so the values must outlive the call below.
  pointers.reserve(values.size());
  for (const Value& v : values) pointers.push_back(&v);
  return formatList(pointers);
}

std::string formatf(std::string_view format, std::span<const Value> args) {
  std::string out;
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    const std::size_t percent = format.find('%', i);
    // With no percent sign left, the count is huge and substr clamps it to the rest of the
    // template.
    out += format.substr(i, percent - i);
    if (percent == std::string_view::npos) break;
    i = percent + 1;
    if (i == format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    std::size_t precision = std::string_view::npos;
    if (format[i] == '.') {
      // A point without digits means precision zero, so "%.s" writes nothing for its argument.
      precision = 0;
      ++i;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        // The cap holds the number at 2^30, so a long run of digits cannot overflow it.
        precision = std::min<std::size_t>(precision * 10 + static_cast<std::size_t>(format[i] - '0'), 1u << 30);
        ++i;
      }
      if (i == format.size()) {
        out += "%!(NOVERB)";
        break;
      }
    }
    const char verb = format[i++];
    // Handled before the argument check because it uses up no argument; a precision in front of it
    // is dropped.
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next == args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const Value& arg = args[next++];
    switch (verb) {
      case 's':
      case 'v':
      case 'q': {
        std::string form;
        appendDefaultForm(form, arg);
        std::string_view text = form;
        // Cutting before quoting means escapes don't count: %.2q of a"b gives "a\"". The precision
        // has no effect on %d and %x.
        if (precision != std::string_view::npos) text = firstChars(text, precision);
        if (verb == 'q') {
          appendQuoted(out, text);
        } else {
          out += text;
        }
        break;
      }
      case 'd':
        if (arg.IsSignedInt()) {
          appendInteger(out, arg.Int());
        } else if (arg.IsUnsignedInt()) {
          appendInteger(out, arg.Uint());
        } else {
          appendBadVerb(out, verb, arg);
        }
        break;
      case 'x':
        if (arg.IsSignedInt()) {
          appendInteger(out, arg.Int(), 16);
        } else if (arg.IsUnsignedInt()) {
          // Text and byte lists are dumped from their raw bytes, not from the default form, which
          // would show a byte list as decimal numbers in brackets.
          appendInteger(out, arg.Uint(), 16);
        } else if (isTextKind(arg) || isByteString(arg)) {
          appendHexBytes(out, arg.Text());
        } else {
          appendBadVerb(out, verb, arg);
        }
        break;
      default:
        // The argument is already consumed, so an unknown placeholder doesn't shift later ones or
        // show up again among the extras.
        appendBadVerb(out, verb, arg);
        break;
    }
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += typeName(args[k]);
      out += '=';
      appendDefaultForm(out, args[k]);
    }
    out += ')';
  }
  return out;
}

}  // namespace tarn::strip
