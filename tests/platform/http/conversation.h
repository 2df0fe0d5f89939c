// Test support: runs a client's bytes through a real connection, on an event
// loop of its own with a fake transport in place of a socket, and gives back
// the bytes of each response as the client read them, with the log lines the
// requests left. Shared by the unit tests, the in-process request tables, the
// request fuzz targets and the benchmarks' checks.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/handler.h"

namespace platform::http::testing {

struct Conversation {
  std::vector<std::string> responses;  // each as it went out, head and body
  std::string log;                     // the log lines written meanwhile, whole
  bool closed = false;                 // the server ended the connection
  bool cut = false;                    // the last response ended short (its file was cut)
};

// An event loop for conversations, one after another, keeping between them
// what a server's loop keeps between connections (the files it holds open).
class ConversationLoop {
 public:
  ConversationLoop();
  ~ConversationLoop();
  ConversationLoop(const ConversationLoop&) = delete;
  ConversationLoop& operator=(const ConversationLoop&) = delete;

  // `pieces` arrive one after another as separate reads; then, when
  // `endInput`, the client ends its side. Each send takes at most
  // `sendLimit` bytes (0: all it is given), as a socket with little room
  // would.
  Conversation Converse(const Handler& handler, const std::vector<std::string_view>& pieces,
                        bool endInput = true, std::size_t sendLimit = 0);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The same on a loop of its own.
Conversation Converse(const Handler& handler, const std::vector<std::string_view>& pieces,
                      bool endInput = true, std::size_t sendLimit = 0);

// The same, with `bytes` cut into reads of `readSize` (0: one read).
Conversation Converse(const Handler& handler, std::string_view bytes, std::size_t readSize = 0,
                      bool endInput = true, std::size_t sendLimit = 0);

}  // namespace platform::http::testing
