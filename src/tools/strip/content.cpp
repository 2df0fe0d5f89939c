/*
 * Makes and recognises the typed strings, and builds escaping errors. A typed string is marked by
 * the address of its type, so making one and classifying one both go through the table in
 * typedStringType. errorf formats the description once; ErrorText puts name and line before it on
 * request.
 */
#include "tools/strip/content.h"

#include <array>
#include <charconv>

namespace tarn::strip {

namespace {

// The typed-string types by the content kind each stands for; the plain and
// unsafe kinds have none. Of static storage: a value names its type by address,
// and a typed string may outlive any scope that made it.
const Type* typedStringType(contentType kind) {
  using table = std::array<const Type*, contentTypeUnsafe + 1>;
  static const table types = [] {
    table t{};
    // Never deleted, so the addresses stay valid until the process ends.
    const auto make = [](const char* name) { return new Type{name, Kind::String, nullptr, {}, {}, {}}; };
    t[contentTypeCSS] = make("strip.CSS");
    t[contentTypeHTML] = make("strip.HTML");
    t[contentTypeHTMLAttr] = make("strip.HTMLAttr");
    t[contentTypeJS] = make("strip.JS");
    t[contentTypeJSStr] = make("strip.JSStr");
    t[contentTypeURL] = make("strip.URL");
    return t;
  }();
  // `kind` indexes the table unchecked, so it must be one of the enum's values; plain and unsafe
  // give null.
  return types[kind];
}

}  // namespace

const Type* CSSType() { return typedStringType(contentTypeCSS); }
const Type* HTMLType() { return typedStringType(contentTypeHTML); }
const Type* HTMLAttrType() { return typedStringType(contentTypeHTMLAttr); }
const Type* JSType() { return typedStringType(contentTypeJS); }
const Type* JSStrType() { return typedStringType(contentTypeJSStr); }
const Type* URLType() { return typedStringType(contentTypeURL); }

// These wrap the text as it comes; the mark records the caller's word that it fits.
Value CSS(std::string text) { return Value::OfText(CSSType(), std::move(text)); }
Value HTML(std::string text) { return Value::OfText(HTMLType(), std::move(text)); }
Value HTMLAttr(std::string text) { return Value::OfText(HTMLAttrType(), std::move(text)); }
Value JS(std::string text) { return Value::OfText(JSType(), std::move(text)); }
Value JSStr(std::string text) { return Value::OfText(JSStrType(), std::move(text)); }
Value URL(std::string text) { return Value::OfText(URLType(), std::move(text)); }

contentType contentTypeOf(const Type* type) {
  if (type == nullptr || type->kind != Kind::String) return contentTypePlain;
  for (const contentType kind : {contentTypeCSS, contentTypeHTML, contentTypeHTMLAttr, contentTypeJS,
                                 contentTypeJSStr, contentTypeURL}) {
    // Compares addresses, not names: another type called "strip.CSS" still counts as plain.
    if (type == typedStringType(kind)) return kind;
  }
  return contentTypePlain;
}

std::string Error::ErrorText() const {
  std::string out;
  if (!Name.empty()) {
    out += Name;
    out += ':';
  }
  if (Line != 0) {
    // A 64-bit number takes at most 20 characters with its sign, so to_chars cannot run out of
    // room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, Line);
    out.append(buf, r.ptr);
    out += ':';
  }
  if (!out.empty()) out += ' ';
  out += Description;
  return out;
}

std::shared_ptr<const Error> errorf(ErrorCode k, std::int64_t line, std::string_view f,
                                    std::span<const Value> args) {
  return std::make_shared<const Error>(Error{k, {}, line, formatf(f, args)});
}

}  // namespace tarn::strip
