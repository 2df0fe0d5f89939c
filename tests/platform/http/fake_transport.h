// Test support: a transport with no socket behind it. What the connection
// sends is kept as the client would read it off the wire; what the client
// sends, and when, is the test's to say. Sends finish at once, taking at most
// `sendLimit` bytes each, unless the test holds them back to play a client
// that does not read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/loop.h"
#include "platform/net/transport.h"
#include "platform/os/open_file.h"

namespace platform::http::testing {

class FakeTransport final : public net::Transport {
 public:
  FakeTransport(net::Loop& loop, net::TransportEvents& events, std::size_t sendLimit = 0)
      : loop_(loop), events_(events), sendLimit_(sendLimit == 0 ? SIZE_MAX : sendLimit) {}

  void Receive() override { receiving = true; }

  net::SendResult Send(std::span<const boost::asio::const_buffer> buffers) override {
    ++sends;
    if (closed) return {true, false, 0};
    // As a real transport does: the loop's log lines leave first.
    loop_.BeforeSends();
    if (holdSends) {
      held_.assign(buffers.begin(), buffers.end());
      return {};
    }
    return {true, true, Take(buffers)};
  }

#ifndef _WIN32
  // A sealed file's bytes, read as the socket would take them; on Windows,
  // as there, the send fails.
  net::SendResult SendFile(const OpenFile& file, std::uint64_t offset, std::size_t length) override {
    fileBytes_.resize(std::min(length, sendLimit_));
    const std::int64_t n = file.ReadAt(fileBytes_.data(), fileBytes_.size(), offset);
    if (n <= 0) return {true, false, 0};
    fileBytes_.resize(static_cast<std::size_t>(n));
    const boost::asio::const_buffer bytes(fileBytes_.data(), fileBytes_.size());
    return Send({&bytes, 1});
  }
#endif

  void EndOutput() override { outputEnded = true; }
  void Close() override { closed = true; }

  // The client's bytes arrive (empty: the client ends its side). False when
  // the connection was not receiving: the bytes are not taken.
  bool Deliver(std::string_view bytes) {
    if (!receiving) return false;
    receiving = false;
    // As a real transport does: changes on disk made before these bytes were
    // sent show in their answers.
    loop_.ReadChangesBeforeAnswering();
    events_.OnReceived(bytes);
    return true;
  }

  // A send held back goes out now, as far as `sendLimit` lets it.
  bool FinishHeldSend() {
    if (held_.empty()) return false;
    std::vector<boost::asio::const_buffer> buffers;
    buffers.swap(held_);
    events_.OnSent(true, Take(buffers));
    return true;
  }
  bool HasHeldSend() const { return !held_.empty(); }

  std::string wire;          // every byte sent, in order
  std::size_t sends = 0;     // calls of Send
  bool receiving = false;    // a receive is under way
  bool holdSends = false;    // sends wait for FinishHeldSend
  bool outputEnded = false;  // the connection ended its output
  bool closed = false;

 private:
  std::size_t Take(std::span<const boost::asio::const_buffer> buffers) {
    std::size_t sent = 0;
    for (const auto& b : buffers) {
      const std::size_t take = std::min(b.size(), sendLimit_ - sent);
      wire.append(static_cast<const char*>(b.data()), take);
      sent += take;
      if (sent == sendLimit_) break;
    }
    return sent;
  }

  net::Loop& loop_;
  net::TransportEvents& events_;
  const std::size_t sendLimit_;
  std::vector<boost::asio::const_buffer> held_;
  std::string fileBytes_;
};

}  // namespace platform::http::testing
