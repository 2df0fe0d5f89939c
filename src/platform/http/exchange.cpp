#include "platform/http/exchange.h"

#include <atomic>
#include <limits>
#include <optional>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "platform/http/refusals.h"
#include "platform/http/request_reader.h"
#include "platform/http/response_head.h"
#include "platform/net/loop.h"
#include "platform/http/url.h"
#include "platform/os/memory.h"

namespace platform::http {

namespace bhttp = boost::beast::http;

// What one request needs from its first byte to its response's last.
struct ExchangePool::Storage {
  RequestReader::Store store;
  std::optional<RequestReader> reader;
  Request request;
  http::Response response;
  HeadPlan plan;
  OutgoingResponse outgoing;

  // Storage that grew for a rare large request is let go rather than kept.
  bool Oversized() const {
    constexpr std::size_t kKept = 16 * 1024;
    return store.arena.capacity() > kKept || plan.head.capacity() > kKept || outgoing.Oversized();
  }
};

namespace {
// Storage kept for reuse; more than this is what a burst of requests left.
constexpr std::size_t kSpareStorage = 64;
}  // namespace

ExchangePool::ExchangePool() = default;
ExchangePool::~ExchangePool() = default;

std::unique_ptr<ExchangePool::Storage> ExchangePool::Take() {
  if (free_.empty()) return std::make_unique<Storage>();
  std::unique_ptr<Storage> s = std::move(free_.back());
  free_.pop_back();
  return s;
}

void ExchangePool::Give(std::unique_ptr<Storage> s) {
  s->outgoing.Clear();
  s->reader.reset();
  s->response.Clear();
  if (free_.size() < kSpareStorage && !s->Oversized()) free_.push_back(std::move(s));
}

Exchange::Exchange(const Handler& handler, ExchangePool& pool, net::Loop& loop)
    : handler_(handler), pool_(pool), loop_(loop) {}

namespace {
// Bytes held by every exchange of the process for input not yet read.
std::atomic<std::size_t> heldInAll{0};

// Held input past this is a flood (a server's usual requests hold next to
// nothing); once the held input is back under a sixteenth of it, the flood
// has passed and the memory it took goes back to the system.
constexpr std::size_t kFlood = std::size_t{8} << 20;
std::atomic<bool> flooded{false};

void NoteHeld(std::size_t now) {
  if (now > kFlood) {
    flooded.store(true, std::memory_order_relaxed);
  } else if (now < kFlood / 16 && flooded.load(std::memory_order_relaxed) &&
             flooded.exchange(false)) {
    ReturnFreedMemory();
  }
}
}  // namespace

Exchange::~Exchange() {
  if (storage_) pool_.Give(std::move(storage_));
  std::string().swap(held_);  // before the count, which may hand the room back
  NoteHeld(heldInAll -= counted_);
}

std::size_t Exchange::HeldCapacity() const { return held_.empty() ? 0 : held_.capacity(); }

bool Exchange::HeldOverProcessLimit() { return heldInAll.load(std::memory_order_relaxed) > kProcessHeldLimit; }

void Exchange::Recount() {
  const std::size_t now = HeldCapacity();
  if (now == counted_) return;
  const std::size_t all = now > counted_ ? heldInAll += now - counted_ : heldInAll -= counted_ - now;
  counted_ = now;
  NoteHeld(all);
}

Exchange::Storage& Exchange::Store() {
  if (!storage_) storage_ = pool_.Take();
  return *storage_;
}

OutgoingResponse& Exchange::Outgoing() { return Store().outgoing; }

Exchange::Action Exchange::Take(std::string_view bytes) {
  Action action;
  if (held_.empty()) {
    action = Read(bytes);
  } else {
    held_.append(bytes);
    action = Read(held_);
  }
  Recount();
  return action;
}

void Exchange::KeepForNext(std::string_view bytes) {
  held_.append(bytes);
  Recount();
}

Exchange::Action Exchange::Next() {
  const Action action = Read(held_);
  Recount();
  return action;
}

Exchange::Action Exchange::RefuseLargeHead() {
  const Action action = Refuse(HeaderTooLarge);
  Recount();
  return action;
}

Exchange::Action Exchange::InputEnded() {
  const bool midRequest = !held_.empty() || (storage_ && storage_->reader && storage_->reader->got_some());
  if (!midRequest) return Action::Close;
  const Action action = Refuse(BadRequest);
  Recount();  // the refusal let go of the input held
  return action;
}

Exchange::Action Exchange::TimedOut() {
  if (WaitingFor() == Waiting::Request) return Action::Close;
  const Action action = Refuse(RequestTimeout);
  Recount();
  return action;
}

Exchange::Waiting Exchange::WaitingFor() const {
  const RequestReader* reader = storage_ && storage_->reader ? &*storage_->reader : nullptr;
  if (reader && reader->is_header_done()) return Waiting::Body;
  if (!held_.empty() || (reader && reader->got_some())) return Waiting::Head;
  return Waiting::Request;
}

void Exchange::ResponseSent() {
  if (storage_) pool_.Give(std::move(storage_));
}

// Keeps the input not yet read for the next read; the rest is dropped.
void Exchange::Keep(std::string_view rest) {
  if (rest.empty()) {
    std::string().swap(held_);  // an idle connection keeps no buffer
    return;
  }
  const char* base = held_.data();
  if (rest.data() >= base && rest.data() < base + held_.size()) {
    held_.erase(0, static_cast<std::size_t>(rest.data() - base));
  } else {
    held_.assign(rest);
  }
}

Exchange::Action Exchange::Read(std::string_view input) {
  if (input.empty()) {
    Keep(input);
    return Action::NeedInput;
  }
  Storage& x = Store();
  if (!x.reader) {
    RequestReader& r = x.reader.emplace(x.store);
    r.header_limit(static_cast<std::uint32_t>(kHeaderLimit));
    // Bodies are read past, never kept, so any size is fine. (An empty
    // limit would compare below every length in this version of the
    // parser.)
    r.body_limit(std::numeric_limits<std::uint64_t>::max());
  }
  RequestReader& reader = *x.reader;
  boost::system::error_code ec;
  bool more = false;
  if (!reader.is_header_done()) {
    input.remove_prefix(reader.put(boost::asio::buffer(input.data(), input.size()), ec));
    if (ec == bhttp::error::need_more) {
      more = true;
    } else if (ec) {
      return Refuse(ec == bhttp::error::header_limit ? HeaderTooLarge : BadRequest);
    } else if (!reader.HeadAcceptable()) {
      return Refuse(BadRequest);
    } else if (!reader.is_done() && reader.ExpectsContinue()) {
      // A client that waits for "100 Continue" gets its response at once
      // instead, and the connection ends after it.
      std::string().swap(held_);
      return Respond(false);
    }
  }
  // The body is never used, but the next request starts after it.
  while (!more && !reader.is_done()) {
    if (input.empty()) {
      more = true;
      break;
    }
    std::size_t used = reader.put(boost::asio::buffer(input.data(), input.size()), ec);
    input.remove_prefix(used);
    if (ec == bhttp::error::need_more || (!ec && used == 0)) {
      more = true;
    } else if (ec) {
      return Refuse(BadRequest);
    }
  }
  if (more) {
    if (input.size() > kHeldLimit) return Refuse(BadRequest);
    Keep(input);
    return Action::NeedInput;
  }
  // What follows waits until this response is out.
  Keep(input);
  return Respond(true);
}

Exchange::Action Exchange::Respond(bool canKeepAlive) {
  Storage& x = *storage_;
  x.reader->Fill(x.request);
  x.request.context = loop_.Context();
  if (!DecodeTarget(x.request)) return Refuse(BadRequest);
  handler_(x.response, x.request);
  PlanHead(x.plan, x.response, x.request, x.reader->HeadKeepsAlive(), canKeepAlive && !lastResponse_);
  closeAfter_ = !x.plan.keepAlive;
  clientEnds_ = !x.reader->HeadKeepsAlive();
  x.outgoing.Start(x.plan.head, x.response, x.plan.sendBody);
  return Action::Respond;
}

// Answers a request the server cannot take (malformed, head too large, cut
// short); the connection ends after it and the input held is dropped.
Exchange::Action Exchange::Refuse(void (*make)(http::Response&)) {
  Storage& x = Store();
  x.response.Clear();
  make(x.response);
  x.request = Request{};  // an HTTP/1.1 GET as far as the head is concerned
  x.request.method = "GET";
  x.request.context = loop_.Context();
  PlanHead(x.plan, x.response, x.request, false, false);
  std::string().swap(held_);
  closeAfter_ = true;
  clientEnds_ = false;
  x.outgoing.Start(x.plan.head, x.response, x.plan.sendBody);
  return Action::Respond;
}

}  // namespace platform::http
