#include "platform/http/connection.h"

#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#ifndef _WIN32
#include <sys/uio.h>

#include <cerrno>
#endif

#include "platform/http/file_sender.h"
#include "platform/http/ring.h"
#include "platform/http/socket_wait.h"
#include "platform/http/request_path.h"
#include "platform/http/request_reader.h"
#include "platform/http/response_head.h"
#include "platform/os/open_file.h"

namespace platform::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

namespace {

// A header block larger than this is answered 431.
constexpr std::size_t kHeaderLimit = 1 << 20;
// Input kept between reads (a head still arriving, the start of a chunk line)
// never grows past this.
constexpr std::size_t kPendingLimit = kHeaderLimit + 64 * 1024;
// File regions up to this size go out with the head in one write, from a
// mapping of the file (or read into memory where it cannot be mapped);
// larger ones go from the file to the socket directly. Copying costs less
// than the direct path up to a few hundred KiB.
constexpr std::size_t kInlineLimit = 256 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;
// Buffers gathered into one write.
constexpr std::size_t kGather = 16;
// Requests answered from one read before other connections get a turn.
constexpr int kTurnLimit = 64;
// A pooled request keeps its storage unless that grew past this.
constexpr std::size_t kPooledStorageLimit = 16 * 1024;

// Memory every connection of one event loop shares: the bytes of the read in
// hand and the file bytes of the answer being written. Both are used up
// before control goes back to the loop; whatever must wait is copied into the
// connection's own storage.
struct LoopBuffers {
  std::unique_ptr<char[]> input = std::make_unique_for_overwrite<char[]>(kReadChunk);
  std::unique_ptr<char[]> output;  // only for files that cannot be mapped

  char* Output() {
    if (!output) output = std::make_unique_for_overwrite<char[]>(kInlineLimit);
    return output.get();
  }
};

LoopBuffers& Loop() {
  thread_local LoopBuffers buffers;
  return buffers;
}

// The buffers of one write, and for mapped file bytes where in the answer
// they come from. Written as it stands: it is its own buffer sequence.
struct Gather {
  using value_type = asio::const_buffer;
  using const_iterator = const asio::const_buffer*;

  std::array<asio::const_buffer, kGather> buffers;
  std::array<bool, kGather> mapped;
  std::array<std::size_t, kGather> piece;
  std::array<std::uint64_t, kGather> pieceDone;
  std::size_t count = 0;
  // Some bytes sit in the loop's shared output buffer, which the next answer
  // of the loop reuses: they must leave before control goes back to it.
  bool borrowed = false;

  const asio::const_buffer* begin() const { return buffers.data(); }
  const asio::const_buffer* end() const { return buffers.data() + count; }
  bool Full() const { return count == kGather; }
  void Add(asio::const_buffer b) {
    mapped[count] = false;
    buffers[count++] = b;
  }
  void AddMapped(asio::const_buffer b, std::size_t pieceIndex, std::uint64_t offset) {
    mapped[count] = true;
    piece[count] = pieceIndex;
    pieceDone[count] = offset;
    buffers[count++] = b;
  }
};

// What one request needs from its first byte to its answer's last. Taken
// from a per-loop pool so that an idle connection holds none of it and a busy
// one allocates nothing for it.
struct Exchange {
  RequestReader::Store store;
  std::optional<RequestReader> reader;
  Request request;
  Answer answer;
  HeadPlan plan;
#ifndef _WIN32
  // A write handed to the event loop's ring, kept as it stands until done.
  Gather sending;
  std::array<iovec, kGather> vectors;
  msghdr message{};
  RingOp sendOp;
#endif

  bool Oversized() const {
    return store.arena.capacity() > kPooledStorageLimit ||
           plan.head.capacity() > kPooledStorageLimit;
  }
};

struct ExchangePool {
  std::vector<std::unique_ptr<Exchange>> free;

  std::unique_ptr<Exchange> Take() {
    if (free.empty()) return std::make_unique<Exchange>();
    std::unique_ptr<Exchange> x = std::move(free.back());
    free.pop_back();
    return x;
  }

  void Give(std::unique_ptr<Exchange> x) {
    x->reader.reset();
    x->answer.Clear();
    if (free.size() < 64 && !x->Oversized()) free.push_back(std::move(x));
  }
};

ExchangePool& Pool() {
  thread_local ExchangePool pool;
  return pool;
}

bool WouldBlock(error_code ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(asio::ip::tcp::socket socket, const Handler& handler)
      : socket_(std::move(socket)), handler_(handler) {}

  asio::any_io_executor Executor() { return socket_.get_executor(); }

  ~Connection() {
    if (exchange_) Pool().Give(std::move(exchange_));
  }

  // Runs on the connection's own event loop, which need not be the one
  // that accepted it.
  void Start() {
    error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    socket_.non_blocking(true, ignored);
#ifndef _WIN32
    ring_ = HaveRing();
#endif
    WaitForInput();
  }

 private:
  // ---- reading ----

  // The event loop tells of input that arrives while a wait is set, and of
  // input that arrived since the loop last looked at this socket. Input it
  // has already told of, with no wait set to hear it, it does not tell again:
  // then the socket is read at once instead of waited on.
  void WaitForInput() {
#ifndef _WIN32
    if (ring_) {
      if (inputEnded_) return OnEndOfInput();
      if (receiveOp_.busy || Receive()) return;
      // The ring has no room: this read goes the plain way. The event loop
      // has not been listening meanwhile, so the socket is read at once.
      drained_ = false;
    }
#endif
    if (!drained_) return OnReadable(true);
    wait_.Start(socket_, SocketWait::For::Input,
                [](void* self, bool ok) { static_cast<Connection*>(self)->OnReadable(ok); },
                shared_from_this());
  }

  void OnReadable(bool ok) {
    if (!ok) return Close();
    char* space = Loop().input.get();
    error_code ec;
    std::size_t n = socket_.read_some(asio::buffer(space, kReadChunk), ec);
    // A read that did not fill the space took all there was.
    drained_ = WouldBlock(ec) || (!ec && n < kReadChunk);
    if (WouldBlock(ec)) return WaitForInput();
    if (ec == asio::error::eof) return OnEndOfInput();
    if (ec) return Close();
    if (pending_.empty()) return Consume(std::string_view(space, n));
    pending_.append(space, n);
    Consume(pending_);
  }

#ifndef _WIN32
  bool Receive() {
    return RingReceive(socket_.native_handle(), receiveOp_, [](void* self, int result,
                                                               const char* data) {
      static_cast<Connection*>(self)->OnReceived(result, data);
    }, shared_from_this());
  }

  void OnReceived(int result, const char* data) {
    if (closed_ || lingering_) return;  // input after the end is dropped by Linger
    if (result == -ENOBUFS) return WaitForInput();  // the loop's buffers were all lent out
    if (result == -EAGAIN || result == -EINTR) {
      drained_ = false;
      return WaitForInput();
    }
    if (writing_) {
      // Read ahead while an answer goes out: used once it is out.
      if (result > 0) pending_.append(data, static_cast<std::size_t>(result));
      if (result == 0) inputEnded_ = true;
      if (result < 0) Close();
      return;
    }
    if (result == 0) return OnEndOfInput();
    if (result < 0) return Close();
    const auto n = static_cast<std::size_t>(result);
    if (pending_.empty()) return Consume(std::string_view(data, n));
    pending_.append(data, n);
    Consume(pending_);
  }
#endif

  // The client ended its side: between requests that is the normal end; in
  // the middle of one the request can never be completed.
  void OnEndOfInput() {
    if (!pending_.empty() || (exchange_ && exchange_->reader && exchange_->reader->got_some())) {
      return Refuse(AnswerBadRequest);
    }
    Close();
  }

  // Keeps the input not yet used for the next read; the rest is dropped.
  void KeepPending(std::string_view rest) {
    if (rest.empty()) {
      std::string().swap(pending_);  // an idle connection keeps no buffer
      return;
    }
    const char* base = pending_.data();
    if (rest.data() >= base && rest.data() < base + pending_.size()) {
      pending_.erase(0, static_cast<std::size_t>(rest.data() - base));
    } else {
      pending_.assign(rest);
    }
  }

  RequestReader& Reader() {
    if (!exchange_) exchange_ = Pool().Take();
    if (!exchange_->reader) {
      RequestReader& r = exchange_->reader.emplace(exchange_->store);
      r.header_limit(static_cast<std::uint32_t>(kHeaderLimit));
      // Bodies are read past, never kept, so any size is fine. (An empty
      // limit would compare below every length in this version of the
      // parser.)
      r.body_limit(std::numeric_limits<std::uint64_t>::max());
    }
    return *exchange_->reader;
  }

  // Parses and answers the requests in `input`, one after another, until it
  // runs out or an answer has to wait for the socket.
  void Consume(std::string_view input) {
    for (int answered = 0;; ++answered) {
      if (input.empty()) {
        KeepPending(input);
        return WaitForInput();
      }
      if (answered == kTurnLimit) {
        // Let the other connections of this loop have a turn.
        KeepPending(input);
        drained_ = false;
        return asio::post(socket_.get_executor(),
                          [self = shared_from_this()] { self->Consume(self->pending_); });
      }
      RequestReader& reader = Reader();
      error_code ec;
      bool more = false;
      if (!reader.is_header_done()) {
        input.remove_prefix(reader.put(asio::buffer(input.data(), input.size()), ec));
        if (ec == bhttp::error::need_more) {
          more = true;
        } else if (ec) {
          if (ec == bhttp::error::header_limit) return Refuse(AnswerHeaderTooLarge);
          return Refuse(AnswerBadRequest);
        } else if (reader.Version() >= 11 && !reader.HasHost()) {
          return Refuse(AnswerBadRequest);
        } else if (!reader.is_done() && reader.ExpectsContinue()) {
          // A client that waits for "100 Continue" gets its answer at once
          // instead, and the connection ends after it.
          return AnswerRequest(false) ? CloseGracefully() : void();
        }
      }
      // The body is never used, but the next request starts after it.
      while (!more && !reader.is_done()) {
        if (input.empty()) {
          more = true;
          break;
        }
        std::size_t used = reader.put(asio::buffer(input.data(), input.size()), ec);
        input.remove_prefix(used);
        if (ec == bhttp::error::need_more || (!ec && used == 0)) {
          more = true;
        } else if (ec) {
          return Refuse(AnswerBadRequest);
        }
      }
      if (more) {
        if (input.size() > kPendingLimit) return Refuse(AnswerBadRequest);
        KeepPending(input);
        return WaitForInput();
      }
      if (!AnswerRequest(true)) {
        // The answer goes on once the socket can take it; the input after it
        // waits until then.
        if (keepAlive_) KeepPending(input);
#ifndef _WIN32
        // The next request's read goes to the kernel with this answer's write.
        if (ring_ && writing_ && !closed_ && keepAlive_ && pending_.empty() &&
            !receiveOp_.busy && !inputEnded_) {
          Receive();
        }
#endif
        return;
      }
      if (!keepAlive_) return CloseGracefully();
    }
  }

  // ---- answering ----

  // Answers the request just read. True when the whole answer went out now;
  // otherwise it is finished from the event loop, which then goes on with the
  // input kept in pending_.
  bool AnswerRequest(bool canKeepAlive) {
    Exchange& x = *exchange_;
    x.reader->Fill(x.request);
    if (!DecodeTarget(x.request)) {
      Refuse(AnswerBadRequest);
      return false;
    }
    handler_(x.answer, x.request);
    PlanHead(x.plan, x.answer, x.request, x.reader->keep_alive(), canKeepAlive);
    return StartWriting();
  }

  // Answers a request the server cannot take (malformed, header too large)
  // and ends the connection.
  void Refuse(void (*make)(http::Answer&)) {
    if (!exchange_) exchange_ = Pool().Take();
    Exchange& x = *exchange_;
    x.answer.Clear();
    make(x.answer);
    x.request = Request{};  // an HTTP/1.1 GET as far as the head is concerned
    x.request.method = "GET";
    PlanHead(x.plan, x.answer, x.request, false, false);
    std::string().swap(pending_);
    if (StartWriting()) CloseGracefully();
  }

  bool StartWriting() {
    Exchange& x = *exchange_;
    keepAlive_ = x.plan.keepAlive;
    if (!x.plan.sendBody) x.answer.body.clear();
    piece_ = 0;
    pieceDone_ = 0;
    headSent_ = false;
    if (!WriteNext()) return false;
    Done();
    return true;
  }

  // The answer is out: the request's storage goes back to the pool.
  void Done() { Pool().Give(std::move(exchange_)); }

  // After an answer finished from the event loop.
  void AnswerWritten() {
    writing_ = false;
    Done();
    if (!keepAlive_) return CloseGracefully();
    Consume(pending_);
  }

  // Sends the head and the body pieces in order: text and file regions are
  // gathered into one write up to kInlineLimit bytes of file data; a larger
  // region goes from the file to the socket directly. True when all of it
  // went out now.
  bool WriteNext() {
    http::Answer& answer = exchange_->answer;
    for (;;) {
      Gather out;
      if (!headSent_) {
        out.Add(asio::buffer(exchange_->plan.head));
        headSent_ = true;
      }
      char* copied = nullptr;
      std::size_t copiedSize = 0;
      std::uint64_t fileBytes = 0;
      bool regionNext = false;
      while (piece_ < answer.body.size() && !out.Full()) {
        const BodyPiece& p = answer.body[piece_];
        if (!p.fromFile) {
          if (!p.text.empty()) out.Add(asio::buffer(p.text));
          ++piece_;
          continue;
        }
        const std::uint64_t left = p.length - pieceDone_;
        if (left > kInlineLimit - fileBytes) {
          // What is gathered goes first; then the region joins the next
          // write, or goes from the file directly if too large for one.
          regionNext = left > kInlineLimit;
          break;
        }
        if (!answer.file) {
          Close();
          return false;
        }
        const std::size_t n = static_cast<std::size_t>(left);
        std::string_view mapped = answer.file->Mapped(p.offset + pieceDone_, n);
        if (!mapped.empty()) {
          out.AddMapped(asio::buffer(mapped.data(), n), piece_, pieceDone_);
        } else {
          if (copied == nullptr) copied = Loop().Output();
          if (!ReadFully(copied + copiedSize, n, p.offset + pieceDone_)) {
            Close();  // the file shrank or failed: the promised length cannot be met
            return false;
          }
          out.Add(asio::buffer(copied + copiedSize, n));
          out.borrowed = true;
          copiedSize += n;
        }
        fileBytes += left;
        ++piece_;
        pieceDone_ = 0;
      }
      if (out.count > 0 && !Send(out, regionNext)) return false;
      if (!regionNext) {
        if (piece_ == answer.body.size()) return true;
        continue;
      }
      switch (SendFileRegion()) {
        case SendOutcome::Sent:
          ++piece_;
          pieceDone_ = 0;
          continue;
        case SendOutcome::Failed:
          Close();
          return false;
        case SendOutcome::Pending:
          return false;
      }
    }
  }

  // Writes the gathered buffers (`more` tells that a file region follows at
  // once). What the socket does not take at once is finished from the event
  // loop: copied bytes are copied again and written, and an answer whose
  // rest starts in mapped file bytes goes on from there once the socket can
  // take more (those bytes are never read outside a system call). `plain`
  // keeps the write off the ring.
  bool Send(const Gather& out, bool more, bool plain = false) {
#ifndef _WIN32
    if (ring_ && !plain && !more && !out.borrowed && SendByRing(out)) return false;
#else
    static_cast<void>(plain);
#endif
    asio::socket_base::message_flags flags = 0;
#ifdef MSG_MORE
    // The head then leaves in the same packet as the region's first bytes.
    if (more) flags = MSG_MORE;
#else
    static_cast<void>(more);
#endif
    error_code ec;
    std::size_t sent = socket_.send(out, flags, ec);
    if (ec && !WouldBlock(ec)) {
      Close();
      return false;
    }
    std::size_t total = 0;
    for (std::size_t i = 0; i < out.count; ++i) total += out.buffers[i].size();
    if (sent == total) return true;
    writing_ = true;
    outRest_.clear();
    for (std::size_t i = 0; i < out.count; ++i) {
      const char* data = static_cast<const char*>(out.buffers[i].data());
      std::size_t size = out.buffers[i].size();
      if (sent >= size) {
        sent -= size;
        continue;
      }
      if (out.mapped[i]) {
        // Everything gathered after this is gathered again from here.
        piece_ = out.piece[i];
        pieceDone_ = out.pieceDone[i] + sent;
        break;
      }
      outRest_.append(data + sent, size - sent);
      sent = 0;
    }
    drained_ = false;
    if (outRest_.empty()) {
      // The socket took part of the write, so it is full: it tells when it
      // has room again.
      wait_.Start(socket_, SocketWait::For::Room, [](void* self, bool ok) {
        auto* c = static_cast<Connection*>(self);
        if (!ok) return c->Close();
        if (c->WriteNext()) c->AnswerWritten();
      }, shared_from_this());
      return false;
    }
    asio::async_write(socket_, asio::buffer(outRest_),
                      [self = shared_from_this()](error_code failed, std::size_t) {
                        std::string().swap(self->outRest_);
                        if (failed) return self->Close();
                        if (self->WriteNext()) self->AnswerWritten();
                      });
    return false;
  }

#ifndef _WIN32
  // Hands the write to the event loop's ring; false when the ring has no room.
  bool SendByRing(const Gather& out) {
    Exchange& x = *exchange_;
    x.sending = out;
    for (std::size_t i = 0; i < out.count; ++i) {
      x.vectors[i].iov_base = const_cast<void*>(out.buffers[i].data());
      x.vectors[i].iov_len = out.buffers[i].size();
    }
    x.message = msghdr{};
    x.message.msg_iov = x.vectors.data();
    x.message.msg_iovlen = out.count;
    if (!RingSend(socket_.native_handle(), x.message, 0, x.sendOp, [](void* self, int result,
                                                                      const char*) {
          static_cast<Connection*>(self)->OnSentByRing(result);
        }, shared_from_this())) {
      return false;
    }
    writing_ = true;
    return true;
  }

  // What the ring's write did not take goes to it again, as it stands:
  // everything it points at lives until the answer is done.
  void OnSentByRing(int result) {
    if (closed_) return;
    if (result < 0 && result != -EAGAIN && result != -EINTR) return Close();
    std::size_t sent = result < 0 ? 0 : static_cast<std::size_t>(result);
    const Gather& done = exchange_->sending;
    Gather rest;
    for (std::size_t i = 0; i < done.count; ++i) {
      const std::size_t size = done.buffers[i].size();
      if (sent >= size) {
        sent -= size;
        continue;
      }
      if (done.mapped[i]) {
        rest.AddMapped(done.buffers[i] + sent, done.piece[i], done.pieceDone[i] + sent);
      } else {
        rest.Add(done.buffers[i] + sent);
      }
      sent = 0;
    }
    // A write the ring gave back untried is tried the plain way, which waits
    // for room itself when it finds none.
    if (rest.count > 0) {
      if (!Send(rest, false, result < 0)) return;
    }
    if (WriteNext()) AnswerWritten();
  }
#endif

  bool ReadFully(char* dst, std::uint64_t n, std::uint64_t offset) {
    const OpenFile& file = *exchange_->answer.file;
    while (n > 0) {
      std::int64_t got = file.ReadAt(dst, static_cast<std::size_t>(n), offset);
      if (got <= 0) return false;  // an error, or the file shrank under us
      dst += got;
      n -= static_cast<std::uint64_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
    return true;
  }

  SendOutcome SendFileRegion() {
    http::Answer& answer = exchange_->answer;
    const BodyPiece& p = answer.body[piece_];
    if (!answer.file) return SendOutcome::Failed;
    SendOutcome outcome = SendFile(
        socket_, *answer.file, p.offset + pieceDone_, p.length - pieceDone_,
        [](void* self, bool ok) {
          auto* c = static_cast<Connection*>(self);
          if (!ok) return c->Close();
          ++c->piece_;
          c->pieceDone_ = 0;
          if (c->WriteNext()) c->AnswerWritten();
        },
        shared_from_this());
    if (outcome == SendOutcome::Pending) {
      drained_ = false;
      writing_ = true;
    }
    return outcome;
  }

  // ---- ending ----

  // Ends the connection after the last answer so that it reaches the client:
  // closing with unread input would reset the connection and could destroy the
  // answer in flight, so the input is read and dropped for a short while first.
  void CloseGracefully() {
    std::string().swap(pending_);
#ifndef _WIN32
    if (ring_) {
      // From here on input is only read to be dropped, the plain way.
      lingering_ = true;
      RingCancel(receiveOp_);
      drained_ = false;
    }
#endif
    error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    timer_.emplace(socket_.get_executor());
    timer_->expires_after(std::chrono::milliseconds(500));
    timer_->async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->Close();
    });
    Linger();
  }

  void Linger() {
    if (!drained_) return DropInput();
    wait_.Start(socket_, SocketWait::For::Input, [](void* self, bool ok) {
      auto* c = static_cast<Connection*>(self);
      if (!ok) return c->Close();
      c->DropInput();
    }, shared_from_this());
  }

  // Reads what has arrived and drops it, a bounded amount per turn.
  void DropInput() {
    char* space = Loop().input.get();
    for (int i = 0; i < 16; ++i) {
      error_code ec;
      std::size_t n = socket_.read_some(asio::buffer(space, kReadChunk), ec);
      if (WouldBlock(ec) || (!ec && n < kReadChunk)) {
        drained_ = true;
        return Linger();
      }
      if (ec) return Close();
    }
    // Still more: the other connections get a turn first.
    drained_ = false;
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Linger(); });
  }

  void Close() {
    error_code ignored;
    if (timer_) timer_->cancel();
    closed_ = true;
#ifndef _WIN32
    RingOp* send = exchange_ ? &exchange_->sendOp : nullptr;
    if (receiveOp_.busy || (send && send->busy)) {
      // The descriptor stays open until the ring has let go of it: closed
      // now, its number could go to a new connection before the kernel sees
      // the operations queued for this one. It closes with the connection.
      RingCancel(receiveOp_);
      if (send) RingCancel(*send);
      socket_.cancel(ignored);
      return;
    }
#endif
    socket_.close(ignored);
  }

  asio::ip::tcp::socket socket_;
  const Handler& handler_;
  std::unique_ptr<Exchange> exchange_;
  std::string pending_;  // input read but not yet used
  std::string outRest_;  // output the socket did not take at once
  std::optional<asio::steady_timer> timer_;
  SocketWait wait_;
  std::size_t piece_ = 0;
  std::uint64_t pieceDone_ = 0;
  bool headSent_ = false;
  bool keepAlive_ = false;
  // An answer is being finished from the event loop.
  bool writing_ = false;
#ifndef _WIN32
  RingOp receiveOp_;
  bool ring_ = false;         // reads and writes go through the loop's ring
  bool inputEnded_ = false;   // a read ahead found the end of the input
  bool lingering_ = false;    // the last answer is out; input is dropped
#endif
  bool closed_ = false;
  // The socket was last read to its end and the event loop has not looked
  // at it since, so new input will be told of.
  bool drained_ = false;
};

}  // namespace

void StartConnection(asio::ip::tcp::socket socket, const Handler& handler) {
  auto connection = std::make_shared<Connection>(std::move(socket), handler);
  asio::post(connection->Executor(), [connection] { connection->Start(); });
}

}  // namespace platform::http
