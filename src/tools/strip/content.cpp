#include "tools/strip/content.h"

#include <charconv>

namespace tarn::strip {

namespace {
// Types of static storage: a value names its type by address, and a typed
// string may outlive any scope that made it.
const Type* typedString(const char* name) { return new Type{name, Kind::String, nullptr, {}, {}, {}}; }
}  // namespace

const Type* CSSType() {
  static const Type* t = typedString("strip.CSS");
  return t;
}
const Type* HTMLType() {
  static const Type* t = typedString("strip.HTML");
  return t;
}
const Type* HTMLAttrType() {
  static const Type* t = typedString("strip.HTMLAttr");
  return t;
}
const Type* JSType() {
  static const Type* t = typedString("strip.JS");
  return t;
}
const Type* JSStrType() {
  static const Type* t = typedString("strip.JSStr");
  return t;
}
const Type* URLType() {
  static const Type* t = typedString("strip.URL");
  return t;
}

Value CSS(std::string text) { return Value::OfText(CSSType(), std::move(text)); }
Value HTML(std::string text) { return Value::OfText(HTMLType(), std::move(text)); }
Value HTMLAttr(std::string text) { return Value::OfText(HTMLAttrType(), std::move(text)); }
Value JS(std::string text) { return Value::OfText(JSType(), std::move(text)); }
Value JSStr(std::string text) { return Value::OfText(JSStrType(), std::move(text)); }
Value URL(std::string text) { return Value::OfText(URLType(), std::move(text)); }

contentType contentTypeOf(const Type* type) {
  if (type == nullptr || type->kind != Kind::String) return contentTypePlain;
  if (type == CSSType()) return contentTypeCSS;
  if (type == HTMLType()) return contentTypeHTML;
  if (type == HTMLAttrType()) return contentTypeHTMLAttr;
  if (type == JSType()) return contentTypeJS;
  if (type == JSStrType()) return contentTypeJSStr;
  if (type == URLType()) return contentTypeURL;
  return contentTypePlain;
}

std::string Error::ErrorText() const {
  std::string out;
  if (!Name.empty()) {
    out += Name;
    out += ':';
  }
  if (Line != 0) {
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
