// One connection's HTTP/1 conversation, with no socket behind it: the bytes
// the client sends go in; requests are read from them one after another
// (pipelined ones included), checked (framing, Host, Expect, size limits),
// routed to the handler and turned into responses to send. The connection
// drives it over a transport; the request fuzz target and the in-process test
// harness drive it directly.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <vector>

#include "platform/http/handler.h"
#include "platform/http/outgoing_response.h"

namespace platform::net {
class Loop;
}

namespace platform::http {

// The storage of requests under way, kept by each event loop for its
// exchanges: an idle connection holds none of it, and a busy one allocates
// nothing for it.
class ExchangePool {
 public:
  struct Storage;
  ExchangePool();
  ~ExchangePool();
  ExchangePool(const ExchangePool&) = delete;
  ExchangePool& operator=(const ExchangePool&) = delete;

  std::unique_ptr<Storage> Take();
  void Give(std::unique_ptr<Storage> storage);

 private:
  std::vector<std::unique_ptr<Storage>> free_;
};

class Exchange {
 public:
  // A head larger than this is answered 431.
  static constexpr std::size_t kHeaderLimit = 1 << 20;
  // Input held between reads (a head still arriving, the start of a chunk
  // line) never grows past this.
  static constexpr std::size_t kHeldLimit = kHeaderLimit + 64 * 1024;

  // What the connection does next, as each call that reads on says.
  enum class Action {
    NeedInput,  // all it holds is used: read more from the client
    Respond,    // send Outgoing(), then call ResponseSent()
    Close,      // nothing more to send: end the connection
  };

  // Requests go to `handler`, their storage comes from `pool`, and each
  // request names `loop` as the loop it came in on.
  Exchange(const Handler& handler, ExchangePool& pool, net::Loop& loop);
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Reads on with bytes the client sent (valid during the call only).
  Action Take(std::string_view bytes);
  // Keeps bytes that arrive while a response goes out; Next() reads on
  // from them.
  void KeepForNext(std::string_view bytes);
  // Reads on from what it holds; for after ResponseSent().
  Action Next();
  // The client ended its side: a request it cut short is answered 400 (then
  // Close follows); between requests this is the normal end.
  Action InputEnded();

  // The server is stopping: the response under way is the connection's
  // last (CloseAfterResponse), or else the next is, and says so.
  void AnswerNoMore() { lastResponse_ = closeAfter_ = true; }

  // The response being sent, from Respond until ResponseSent().
  OutgoingResponse& Outgoing();
  // Whether the connection ends once the response is out.
  bool CloseAfterResponse() const { return closeAfter_; }
  // Whether the client itself asked for the end (HTTP/1.0 without
  // keep-alive, or "Connection: close") and sent nothing after: it will send
  // no more, so the connection may close as soon as the response is out.
  bool ClientEndsAfterResponse() const { return clientEnds_ && held_.empty(); }
  // The response is out: its storage goes back for the next request.
  void ResponseSent();

  // A request the client stopped sending in the middle is answered 408
  // (Respond, and the connection ends after it); between requests there is
  // nothing to answer (Close).
  Action TimedOut();

  // What the exchange waits for after NeedInput.
  enum class Waiting {
    Request,  // the first byte of the next request
    Head,     // the rest of a head already begun
    Body,     // more of a body being read past
  };
  Waiting WaitingFor() const;

  // Bytes held and not yet read.
  std::size_t HeldSize() const { return held_.size(); }
  // Memory they take.
  std::size_t HeldCapacity() const;
  // Input held by all the exchanges of the process may take this much; a
  // thousand clients that each send most of a large head would otherwise
  // take a GiB between them.
  static constexpr std::size_t kProcessHeldLimit = std::size_t{64} << 20;
  static bool HeldOverProcessLimit();
  // The head being read is answered 431 (Respond; the connection ends after
  // it), to make room when the process holds too much.
  Action RefuseLargeHead();

 private:
  using Storage = ExchangePool::Storage;

  Action Read(std::string_view input);
  Action Respond(bool canKeepAlive);
  Action Refuse(void (*make)(http::Response&));
  void Keep(std::string_view rest);
  void Recount();
  Storage& Store();

  const Handler& handler_;
  ExchangePool& pool_;
  net::Loop& loop_;
  std::unique_ptr<Storage> storage_;  // from the pool, while a request is under way
  std::string held_;
  std::size_t counted_ = 0;  // HeldCapacity() as the process-wide count has it
  bool closeAfter_ = false;
  bool clientEnds_ = false;
  bool lastResponse_ = false;
};

}  // namespace platform::http
