// Test support: runs a client's bytes through an Exchange the way a
// connection does, with no socket and no event loop, and gives back the bytes
// each response put on the wire. Shared by the unit tests, the in-process
// request tables and the request fuzz target.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/exchange.h"

namespace platform::http::testing {

struct Conversation {
  std::vector<std::string> responses;  // each as it went out, head and body
  bool closed = false;                 // the server ended the connection
  bool cut = false;                    // the last response ended short (its file was cut)
};

// `pieces` arrive one after another as separate reads; then, when
// `endInput`, the client ends its side. Each send takes at most `sendLimit`
// bytes (0: all it is given), as a socket with little room would.
inline Conversation Converse(const Handler& handler, const std::vector<std::string_view>& pieces,
                             bool endInput = true, std::size_t sendLimit = 0) {
  Exchange exchange(handler);
  Conversation c;
  auto run = [&](Exchange::Step step) {
    for (;;) {
      switch (step) {
        case Exchange::Step::NeedInput:
          return true;
        case Exchange::Step::Close:
          c.closed = true;
          return false;
        case Exchange::Step::Respond:
          break;
      }
      std::string bytes;
      OutgoingResponse& out = exchange.Outgoing();
      for (OutgoingResponse::Next next; (next = out.Gather()) != OutgoingResponse::Next::Done;) {
        if (next == OutgoingResponse::Next::Failed) {
          c.responses.push_back(std::move(bytes));
          c.closed = c.cut = true;
          return false;
        }
        const std::size_t room = sendLimit == 0 ? SIZE_MAX : sendLimit;
        std::size_t sent = 0;
        for (const auto& b : out.Buffers()) {
          const std::size_t take = std::min(b.size(), room - sent);
          bytes.append(static_cast<const char*>(b.data()), take);
          sent += take;
          if (sent == room) break;
        }
        out.Sent(sent);
      }
      c.responses.push_back(std::move(bytes));
      const bool close = exchange.CloseAfterResponse();
      exchange.ResponseSent();
      if (close) {
        c.closed = true;
        return false;
      }
      step = exchange.Next();
    }
  };
  for (std::string_view piece : pieces) {
    if (!run(exchange.Take(piece))) return c;
  }
  if (endInput) run(exchange.InputEnded());
  return c;
}

// The same, with `bytes` cut into reads of `readSize` (0: one read).
inline Conversation Converse(const Handler& handler, std::string_view bytes, std::size_t readSize = 0,
                             bool endInput = true, std::size_t sendLimit = 0) {
  std::vector<std::string_view> pieces;
  if (readSize == 0) readSize = bytes.size() == 0 ? 1 : bytes.size();
  for (std::size_t at = 0; at < bytes.size(); at += readSize) pieces.push_back(bytes.substr(at, readSize));
  return Converse(handler, pieces, endInput, sendLimit);
}

}  // namespace platform::http::testing
