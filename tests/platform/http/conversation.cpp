/*
 * Plays a client's side of an HTTP/1 connection inside the test process. Each conversation puts a
 * new server and connection on the loop, delivers the pieces in turn with the loop's ready work
 * run after each, and shuts both down before the output is examined. What the transport collected
 * is then cut into responses, helped by a note made at each handler call of whether the request
 * was HEAD. The loop and its log outlive a conversation, so conversations on one loop must not
 * overlap.
 */
#include "conversation.h"

#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/string.hpp>

#include "fake_transport.h"
#include "platform/http/connection.h"
#include "platform/http/server_loop.h"
#include "platform/net/loop.h"

namespace platform::http::testing {

namespace {

// `head` must keep the line end of its last field but not the blank line: each line then has an
// end to find, and the walk stops at the final one. The status line is skipped, and a head without
// the field gives 0.
std::uint64_t ContentLength(std::string_view head) {
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos && at + 2 < head.size();) {
    const std::size_t end = head.find("\r\n", at + 2);
    std::string_view line = head.substr(at + 2, end - at - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && boost::beast::iequals(line.substr(0, colon), "Content-Length")) {
      std::uint64_t n = 0;
      for (char c : line.substr(colon + 1)) {
        if (c >= '0' && c <= '9') n = n * 10 + static_cast<std::uint64_t>(c - '0');
      }
      return n;
    }
    at = end;
  }
  return 0;
}

// Cuts the bytes a client read into responses. Each response's length is in
// its head, except that one to HEAD (the `i`th request was one) and a 304
// carry no body whatever their head says.
void SplitResponses(std::string_view wire, const std::vector<bool>& toHead, Conversation& c) {
  for (std::size_t i = 0; !wire.empty(); ++i) {
    const std::size_t headEnd = wire.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) {
      c.responses.emplace_back(wire);
      c.cut = true;
      return;
    }
    std::string_view head = wire.substr(0, headEnd + 2);
    const bool noBody = (i < toHead.size() && toHead[i]) || head.starts_with("HTTP/1.1 304") ||
                        head.starts_with("HTTP/1.1 204") || head.starts_with("HTTP/1.1 1");
    const std::uint64_t body = noBody ? 0 : ContentLength(head);
    // The 4 is the line end and blank line that close the head: with `headEnd` at 50 and a body of
    // 6, the response takes 60 bytes, and having fewer left means it was cut.
    const std::uint64_t whole = headEnd + 4 + body;
    if (whole > wire.size()) {
      c.responses.emplace_back(wire);
      c.cut = true;
      return;
    }
    c.responses.emplace_back(wire.substr(0, whole));
    wire.remove_prefix(whole);
  }
}

}  // namespace

// The loop uses `io` and its callback appends to `log`, so both are declared before it and
// destroyed after it. The callback captures `this`, so a State has to stay where it was made.
struct ConversationLoop::State {
  boost::asio::io_context io{1};
  std::string log;  // what the loop wrote since the conversation began
  net::Loop loop{io, net::TimeLimits{}, false, [this](std::string_view lines) { log.append(lines); }};
};

ConversationLoop::ConversationLoop() : state_(std::make_unique<State>()) {}
ConversationLoop::~ConversationLoop() = default;

Conversation ConversationLoop::Converse(const Handler& handler, const std::vector<std::string_view>& pieces,
                                        bool endInput, std::size_t sendLimit) {
  Conversation c;
  // Which requests the handler saw were HEAD, in order: their responses'
  // heads name a length their bodies do not have.
  std::vector<bool> toHead;
  const Handler noting = [&](Response& response, const Request& request) {
    toHead.push_back(request.IsHead());
    handler(response, request);
  };
  boost::asio::io_context& io = state_->io;
  std::string wire;
  {
    ServerLoop server(state_->loop, noting);
    auto connection = std::make_shared<Connection>(server);
    auto owned = std::make_unique<FakeTransport>(state_->loop, *connection, sendLimit);
    FakeTransport& transport = *owned;
    connection->Start(std::move(owned));
    const auto settle = [&] {
      // An io_context that ran out of work stays stopped, and poll() would then do nothing until
      // it is restarted.
      io.restart();
      io.poll();
    };
    for (std::string_view piece : pieces) {
      if (!transport.Deliver(piece)) break;
      settle();
    }
    if (endInput) {
      // An empty delivery stands for the client ending its side.
      transport.Deliver({});
      settle();
    }
    // A connection that lingers has ended its output but not yet closed, and counts as ended too.
    c.closed = transport.closed || transport.outputEnded;
    // Taken before the reset below, because the connection owns the transport.
    wire = std::move(transport.wire);
    connection.reset();
    server.Close(std::chrono::seconds(1));
    while (server.phase() != ServerLoop::Phase::Ended) {
      io.restart();
      io.run_one();
    }
  }
  state_->loop.log().Write();
  c.log = std::move(state_->log);
  // A moved-from string has no specified content, so it is cleared for the next conversation.
  state_->log.clear();
  SplitResponses(wire, toHead, c);
  return c;
}

Conversation Converse(const Handler& handler, const std::vector<std::string_view>& pieces, bool endInput,
                      std::size_t sendLimit) {
  return ConversationLoop().Converse(handler, pieces, endInput, sendLimit);
}

Conversation Converse(const Handler& handler, std::string_view bytes, std::size_t readSize, bool endInput,
                      std::size_t sendLimit) {
  std::vector<std::string_view> pieces;
  if (readSize == 0) readSize = bytes.size() == 0 ? 1 : bytes.size();
  // Ten bytes in reads of 7 give pieces of 7 and 3. No bytes give no pieces, so nothing is
  // delivered that would pass for the end of input.
  for (std::size_t at = 0; at < bytes.size(); at += readSize) pieces.push_back(bytes.substr(at, readSize));
  return Converse(handler, pieces, endInput, sendLimit);
}

}  // namespace platform::http::testing
