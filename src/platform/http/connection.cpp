#include "platform/http/connection.h"

#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "platform/http/file_sender.h"
#include "platform/http/request_reader.h"
#include "platform/http/request_path.h"
#include "platform/http/response_head.h"
#include "platform/os/open_file.h"

namespace platform::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

namespace {

// A header block larger than this is answered 431.
constexpr std::size_t kHeaderLimit = 1 << 20;
// Bodies up to this size are read into memory and sent with the header in one
// call; larger file regions go from the file to the socket directly.
constexpr std::uint64_t kInlineLimit = 64 * 1024;
constexpr std::size_t kDrainChunk = 16 * 1024;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(asio::ip::tcp::socket socket, const Handler& handler)
      : socket_(std::move(socket)), handler_(handler), buffer_(kHeaderLimit + 64 * 1024) {}

  void Start() {
    error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    ReadHeader();
  }

 private:

  void ReadHeader() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(kHeaderLimit));
    // Bodies are read past, never kept, so any size is fine. (An empty limit
    // would compare below every length in this version of the parser.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    bhttp::async_read_header(socket_, buffer_, *parser_,
                             [self = shared_from_this()](error_code ec, std::size_t) {
                               self->OnHeader(ec);
                             });
  }

  void OnHeader(error_code ec) {
    if (ec) {
      // The client closed between requests: nothing was asked, so nothing is
      // answered (a 400 here would reach a half-closed client as an answer to
      // no request).
      if (ec == bhttp::error::end_of_stream) return Close();
      if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
        return Refuse(AnswerHeaderTooLarge);
      }
      if (IsParseError(ec)) return Refuse(AnswerBadRequest);
      return Close();  // the peer went away or the network failed
    }
    if (parser_->Version() >= 11 && !parser_->HasHost()) return Refuse(AnswerBadRequest);
    if (!parser_->is_done()) {
      // The body is never used, but the next request starts after it. A client
      // that waits for "100 Continue" gets its answer at once instead, and the
      // connection ends after it.
      if (parser_->ExpectsContinue()) {
        bodyLeftUnread_ = true;
        return Respond();
      }
      return ReadPastBody();
    }
    Respond();
  }

  static bool IsParseError(error_code ec) {
    return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category();
  }

  void ReadPastBody() {
    bhttp::async_read(socket_, buffer_, *parser_,
                      [self = shared_from_this()](error_code ec, std::size_t) {
                        if (ec) {
                          if (IsParseError(ec)) return self->Refuse(AnswerBadRequest);
                          return self->Close();
                        }
                        self->Respond();
                      });
  }

  void Respond() {
    Request request;
    parser_->Fill(request);
    if (!DecodeTarget(request)) return Refuse(AnswerBadRequest);

    answer_ = Answer{};
    handler_(answer_, request);
    HeadPlan plan = PlanHead(answer_, request, parser_->keep_alive(), !bodyLeftUnread_);
    keepAlive_ = plan.keepAlive;
    head_ = std::move(plan.head);
    if (!plan.sendBody) answer_.body.clear();
    piece_ = 0;
    pieceDone_ = 0;
    headSent_ = false;
    WriteNext();
  }

  // Sends the head and the body pieces in order: text and file regions are
  // gathered into one write up to kInlineLimit bytes of file data; the rest of
  // a larger region goes from the file to the socket directly.
  void WriteNext() {
    std::vector<asio::const_buffer> out;
    if (!headSent_) {
      out.emplace_back(asio::buffer(head_));
      headSent_ = true;
    }
    inline_.clear();
    // The gathered buffers point into inline_, so it must never grow past
    // what is reserved here.
    const std::uint64_t budget = InlineBudget();
    if (inline_.capacity() < budget) inline_.reserve(budget);
    bool sendFileNext = false;
    while (piece_ < answer_.body.size()) {
      const BodyPiece& p = answer_.body[piece_];
      if (!p.fromFile) {
        if (!p.text.empty()) out.emplace_back(asio::buffer(p.text));
        ++piece_;
        continue;
      }
      const std::uint64_t left = p.length - pieceDone_;
      const std::uint64_t room = budget - inline_.size();
      const std::uint64_t take = left < room ? left : room;
      if (take > 0) {
        std::size_t start = inline_.size();
        inline_.resize(start + take);
        if (!answer_.file || !ReadFully(inline_.data() + start, take, p.offset + pieceDone_)) {
          return Close();  // the file shrank or failed: the promised length cannot be met
        }
        out.emplace_back(asio::buffer(inline_.data() + start, take));
        pieceDone_ += take;
      }
      if (pieceDone_ == p.length) {
        ++piece_;
        pieceDone_ = 0;
        continue;
      }
      sendFileNext = true;
      break;
    }
    if (out.empty()) {
      if (sendFileNext) return SendFileRegion();
      return Finished();
    }
    asio::async_write(socket_, out,
                      [self = shared_from_this(), sendFileNext](error_code ec, std::size_t) {
                        if (ec) return self->Close();
                        if (sendFileNext) return self->SendFileRegion();
                        self->WriteNext();
                      });
  }

  std::uint64_t InlineBudget() const {
    std::uint64_t fileBytes = 0;
    for (std::size_t i = piece_; i < answer_.body.size() && fileBytes < kInlineLimit; ++i) {
      if (answer_.body[i].fromFile) fileBytes += answer_.body[i].length;
    }
    return fileBytes < kInlineLimit ? fileBytes : kInlineLimit;
  }

  bool ReadFully(char* dst, std::uint64_t n, std::uint64_t offset) {
    while (n > 0) {
      std::int64_t got = answer_.file->ReadAt(dst, static_cast<std::size_t>(n), offset);
      if (got <= 0) return false;  // an error, or the file shrank under us
      dst += got;
      n -= static_cast<std::uint64_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
    return true;
  }

  void SendFileRegion() {
    const BodyPiece& p = answer_.body[piece_];
    SendFile(socket_, *answer_.file, p.offset + pieceDone_, p.length - pieceDone_,
             [self = shared_from_this()](bool ok) {
               if (!ok) return self->Close();
               ++self->piece_;
               self->pieceDone_ = 0;
               self->WriteNext();
             });
  }

  void Finished() {
    answer_ = Answer{};
    head_.clear();
    head_.shrink_to_fit();
    inline_.clear();
    inline_.shrink_to_fit();
    if (!keepAlive_) return CloseGracefully();
    // An idle connection keeps no buffers: pipelined bytes already read stay.
    if (buffer_.size() == 0) buffer_.shrink_to_fit();
    ReadHeader();
  }

  // Answers a request the server cannot take (malformed, header too large)
  // and ends the connection.
  void Refuse(void (*make)(Answer&)) {
    answer_ = Answer{};
    make(answer_);
    Request request;  // an HTTP/1.1 GET as far as the head is concerned
    request.method = "GET";
    HeadPlan plan = PlanHead(answer_, request, false, false);
    keepAlive_ = false;
    head_ = std::move(plan.head);
    piece_ = 0;
    pieceDone_ = 0;
    headSent_ = false;
    WriteNext();
  }

  // Ends the connection after the last answer so that it reaches the client:
  // closing with unread input would reset the connection and could destroy the
  // answer in flight, so the input is read and dropped for a short while first.
  void CloseGracefully() {
    error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    if (!scratch_) scratch_ = std::make_unique_for_overwrite<char[]>(kDrainChunk);
    timer_.emplace(socket_.get_executor());
    timer_->expires_after(std::chrono::milliseconds(500));
    timer_->async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->Close();
    });
    Linger();
  }

  void Linger() {
    socket_.async_read_some(asio::buffer(scratch_.get(), kDrainChunk),
                            [self = shared_from_this()](error_code ec, std::size_t) {
                              if (ec) return self->Close();
                              self->Linger();
                            });
  }

  void Close() {
    error_code ignored;
    if (timer_) timer_->cancel();
    socket_.close(ignored);
  }

  asio::ip::tcp::socket socket_;
  const Handler& handler_;
  beast::flat_buffer buffer_;
  std::optional<RequestReader> parser_;
  std::unique_ptr<char[]> scratch_;
  std::optional<asio::steady_timer> timer_;
  bool bodyLeftUnread_ = false;

  Answer answer_;
  std::string head_;
  std::string inline_;
  bool headSent_ = false;
  bool keepAlive_ = false;
  std::size_t piece_ = 0;
  std::uint64_t pieceDone_ = 0;
};

}  // namespace

void StartConnection(asio::ip::tcp::socket socket, const Handler& handler) {
  std::make_shared<Connection>(std::move(socket), handler)->Start();
}

}  // namespace platform::http
