// The vocabulary the markup module shares: the content kinds, the six typed
// strings that mark a text as already fit for one kind of content, and the
// escaping-error record.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "collections/value.h"
#include "tools/strip/format.h"

namespace tarn::strip {

enum contentType : std::uint8_t {
  contentTypePlain = 0,
  contentTypeCSS = 1,
  contentTypeHTML = 2,
  contentTypeHTMLAttr = 3,
  contentTypeJS = 4,
  contentTypeJSStr = 5,
  contentTypeURL = 6,
  contentTypeUnsafe = 7,  // only in the attribute-type table; never the kind of a value
};

// The typed strings are values of String kind whose exact type is one of these.
// Each type is distinct from plain text, from the others and from any other
// named text type, so only a value made here carries the mark.
const Type* CSSType();
const Type* HTMLType();
const Type* HTMLAttrType();
const Type* JSType();
const Type* JSStrType();
const Type* URLType();

Value CSS(std::string text);
Value HTML(std::string text);
Value HTMLAttr(std::string text);
Value JS(std::string text);
Value JSStr(std::string text);
Value URL(std::string text);

// The content kind a value's exact type stands for: one of the six typed-string
// kinds, or contentTypePlain for every other type (an absent value included).
contentType contentTypeOf(const Type* type);

enum ErrorCode : std::int64_t {
  OK = 0,
  ErrAmbigContext = 1,
  ErrBadHTML = 2,
  ErrBranchEnd = 3,
  ErrEndContext = 4,
  ErrNoSuchTemplate = 5,
  ErrOutputContext = 6,
  ErrPartialCharset = 7,
  ErrPartialEscape = 8,
  ErrRangeLoopReentry = 9,
  ErrSlashAmbig = 10,
};

// An escaping error. Made once by errorf and then only referred to.
struct Error {
  strip::ErrorCode ErrorCode = OK;
  std::string Name;
  std::int64_t Line = 0;
  std::string Description;

  // A readable message: the description, led by the name and line when set.
  std::string ErrorText() const;
};

std::shared_ptr<const Error> errorf(ErrorCode k, std::int64_t line, std::string_view f,
                                    std::span<const Value> args);

// errorf(k, line, "%q in attribute name: %.32q", "\"", s), any values as arguments.
template <typename... A>
std::shared_ptr<const Error> errorf(ErrorCode k, std::int64_t line, std::string_view f, A&&... args) {
  const std::array<Value, sizeof...(A)> values{Value(std::forward<A>(args))...};
  return errorf(k, line, f, std::span<const Value>(values));
}

}  // namespace tarn::strip
