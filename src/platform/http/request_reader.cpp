#include "platform/http/request_reader.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include "platform/text/token.h"
#include "platform/text/trim.h"

namespace platform::http {

namespace bhttp = boost::beast::http;

namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Characters a host name may hold as they are: letters, digits, "-._~" and
// the sub-delimiters of a URI.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

// host [":" port] of a URI, with a host that is not empty: a name or IPv4
// address (percent-escapes allowed), or an address in brackets.
bool IsHostValue(std::string_view value) {
  std::string_view host = value;
  std::string_view port;
  if (!value.empty() && value.front() == '[') {
    const std::size_t close = value.find(']');
    if (close == std::string_view::npos) return false;
    host = value.substr(1, close - 1);
    std::string_view after = value.substr(close + 1);
    if (!after.empty() && after.front() != ':') return false;
    port = after.empty() ? after : after.substr(1);
    if (host.empty()) return false;
    for (char c : host) {
      if (!IsNameChar(c) && c != ':') return false;
    }
    return IsDigits(port);
  }
  const std::size_t colon = value.find(':');
  if (colon != std::string_view::npos) {
    host = value.substr(0, colon);
    port = value.substr(colon + 1);
  }
  if (host.empty() || !IsDigits(port)) return false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    if (host[i] == '%') {
      if (i + 2 >= host.size() || !IsHexDigit(host[i + 1]) || !IsHexDigit(host[i + 2])) return false;
      i += 2;
    } else if (!IsNameChar(host[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Nothing is reserved up front: a reader waits on every idle connection, and
// those should cost next to nothing until a request arrives.
RequestReader::RequestReader() = default;

RequestReader::RequestReader(Store& store) : store_(&store) {
  store.arena.clear();
  store.fields.clear();
}

RequestReader::Span RequestReader::Keep(std::string_view text) {
  std::string& arena = store_->arena;
  Span s{static_cast<std::uint32_t>(arena.size()), static_cast<std::uint32_t>(text.size())};
  arena.append(text);
  return s;
}

void RequestReader::on_request_impl(bhttp::verb, ParserText method, ParserText target,
                                    int version, boost::system::error_code&) {
  method_ = Keep(method);
  target_ = Keep(target);
  version_ = static_cast<unsigned>(version);
}

void RequestReader::on_response_impl(int, ParserText, int, boost::system::error_code& ec) {
  ec = bhttp::error::bad_version;  // never a response on a server's connection
}

void RequestReader::on_field_impl(bhttp::field name, ParserText nameText,
                                  ParserText value, boost::system::error_code&) {
  if (is_header_done()) return;  // trailer fields of a chunked body are not the request's
  switch (name) {
    case bhttp::field::host:
      ++hosts_;
      if (!IsHostValue(value)) hostMalformed_ = true;
      break;
    case bhttp::field::transfer_encoding:
      NoteTransferCodings(value);
      break;
    case bhttp::field::content_length:
      contentLength_ = true;
      break;
    case bhttp::field::expect:
      if (boost::beast::iequals(value, "100-continue")) expectsContinue_ = true;
      break;
    default:
      break;
  }
  store_->fields.emplace_back(Keep(nameText), Keep(value));
}

void RequestReader::NoteTransferCodings(std::string_view value) {
  codings_ = true;
  bool any = false;
  for (std::string_view rest = value; !rest.empty();) {
    const std::size_t comma = rest.find(',');
    std::string_view element = text::TrimBlanks(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (element.empty()) continue;  // a list may hold empty elements
    any = true;
    if (chunkedLast_) chunkedNotLast_ = true;
    // Parameters are allowed on other codings, never on chunked.
    const std::string_view coding = text::TrimBlanks(element.substr(0, element.find(';')));
    if (!text::IsToken(coding)) codingMalformed_ = true;
    chunkedLast_ = element == coding && boost::beast::iequals(coding, "chunked");
  }
  if (!any) codingMalformed_ = true;  // a Transfer-Encoding that names no coding
}

bool RequestReader::HeadAcceptable() const {
  if (hosts_ > 1 || hostMalformed_ || (hosts_ == 0 && version_ >= 11)) return false;
  if (!codings_) return true;
  // Where the parser and these rules could see the framing differently, the
  // request is refused rather than read one way or the other.
  return version_ >= 11 && !contentLength_ && chunkedLast_ && !chunkedNotLast_ && !codingMalformed_ &&
         chunked();
}

void RequestReader::Fill(Request& request) const {
  request.method = View(method_);
  request.target = View(target_);
  request.version = version_;
  request.headers.clear();
  request.headers.reserve(store_->fields.size());
  for (const auto& [name, value] : store_->fields) request.headers.emplace_back(View(name), View(value));
}

}  // namespace platform::http
