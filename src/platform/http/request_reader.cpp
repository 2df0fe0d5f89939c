#include "platform/http/request_reader.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

namespace platform::http {

namespace bhttp = boost::beast::http;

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
  if (name == bhttp::field::host) hasHost_ = true;
  if (name == bhttp::field::expect && boost::beast::iequals(value, "100-continue")) {
    expectsContinue_ = true;
  }
  store_->fields.emplace_back(Keep(nameText), Keep(value));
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
