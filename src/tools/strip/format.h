// Message formatting and the default text form of values.
//
// formatf understands these placeholders:
//   %s  the value's default form (text unchanged)
//   %d  a whole number in decimal
//   %x  a whole number in lower-case hexadecimal, no prefix or leading zeros
//       (a text: its bytes, two digits each)
//   %q  a double-quoted literal with backslash escapes (see appendQuoted)
//   %%  a percent sign
// A precision, as in %.32q or %.5s, keeps only that many leading characters of
// the text before it is written. A placeholder that does not fit its argument,
// or has none, is written as "%!d(type=value)" or "%!d(MISSING)", and unused
// arguments are listed after the message as "%!(EXTRA type=value, ...)", so a
// wrong format shows in the message instead of failing.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "collections/value.h"

namespace tarn::strip {

std::string formatf(std::string_view format, std::span<const Value> args);

// The default formatting of a list of values: each value's default form, with
// a single blank between two neighbours exactly when neither is of text kind.
// The default form of an absent value or an empty reference is "<nil>"; of an
// error its message; of a value with a text form of its own, that text. The
// parts of lists, maps and records nested 512 levels deep are written "...".
std::string formatList(std::span<const Value* const> values);
std::string formatList(std::span<const Value> values);

void appendDefaultForm(std::string& out, const Value& v);

// Whether the character prints as itself in a quoted literal: a letter, mark,
// number, punctuation or symbol, or the ASCII blank.
bool isPrint(char32_t r);

// `s` as a double-quoted literal. Printable characters stand as they are; the
// double quote and backslash are escaped; \a \b \f \n \r \t \v stand for their
// control characters, other control characters and invalid bytes are written
// \xNN, other non-printable characters \uNNNN or \UNNNNNNNN.
void appendQuoted(std::string& out, std::string_view s);
std::string quote(std::string_view s);

// The first `n` characters of `s` (an invalid byte counts as one).
std::string_view firstChars(std::string_view s, std::size_t n);

}  // namespace tarn::strip
