// Reads one request's head into compact storage and reads past its body.
// Field values of any length up to the header limit are kept (the stock field
// container refuses values over 64 KiB by throwing), and the body is dropped
// as it arrives, whatever its size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/beast/http/basic_parser.hpp>

#include "platform/http/request.h"

namespace platform::http {

class RequestReader : public boost::beast::http::basic_parser<true> {
  struct Span {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };

 public:
  // Where a reader keeps the head's text. A connection hands the same store to
  // the reader of each of its requests, so their storage is allocated once.
  struct Store {
    std::string arena;
    std::vector<std::pair<Span, Span>> fields;
  };

  RequestReader();
  explicit RequestReader(Store& store);  // empties the store first

  // The parsed head as a Request whose views point into this reader.
  void Fill(Request& request) const;
  unsigned Version() const { return version_; }
  bool ExpectsContinue() const { return expectsContinue_; }
  // Whether the head lets the connection go on after this request.
  bool HeadKeepsAlive() const { return headKeepsAlive_; }
  // Whether a complete head may be answered at all. A server must refuse
  // (400, then close) a request whose body length it cannot be sure of: a
  // Transfer-Encoding that does not end in chunked (its body would be read as
  // the next request), one beside a Content-Length, or one in HTTP/1.0. So too
  // a request with two Host lines or a Host that names no host, and an
  // HTTP/1.1 request with none.
  bool HeadAcceptable() const;

 private:
  // The text type of the parser's callbacks, which is not the same in every
  // version of the library; it converts to std::string_view.
  using ParserText = boost::beast::string_view;

  Span Keep(std::string_view text);
  std::string_view View(Span s) const {
    return std::string_view(store_->arena).substr(s.offset, s.size);
  }

  void on_request_impl(boost::beast::http::verb, ParserText method, ParserText target,
                       int version, boost::system::error_code&) override;
  void on_response_impl(int, ParserText, int, boost::system::error_code&) override;
  void on_field_impl(boost::beast::http::field, ParserText name, ParserText value,
                     boost::system::error_code&) override;
  // Whether the connection may go on is the head's to say: a chunked body's
  // trailer fields also reach the parser, and a "Connection: close" among
  // them must not end a connection that more requests are already on.
  void on_header_impl(boost::system::error_code&) override { headKeepsAlive_ = keep_alive(); }
  void on_body_init_impl(const boost::optional<std::uint64_t>&, boost::system::error_code&) override {}
  std::size_t on_body_impl(ParserText body, boost::system::error_code&) override {
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, ParserText, boost::system::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, ParserText body,
                                 boost::system::error_code&) override {
    return body.size();
  }
  void on_finish_impl(boost::system::error_code&) override {}

  void NoteTransferCodings(std::string_view value);

  Store own_;
  Store* store_ = &own_;
  Span method_, target_;
  unsigned version_ = 11;
  unsigned hosts_ = 0;
  bool hostMalformed_ = false;
  bool expectsContinue_ = false;
  bool headKeepsAlive_ = false;
  bool contentLength_ = false;
  // Transfer-Encoding, over all its lines: seen at all, chunked as the last
  // coding so far, chunked before another coding, or a coding that is no token.
  bool codings_ = false;
  bool chunkedLast_ = false;
  bool chunkedNotLast_ = false;
  bool codingMalformed_ = false;
};

}  // namespace platform::http
