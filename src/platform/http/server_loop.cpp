#include "platform/http/server_loop.h"

#include <chrono>
#include <memory>
#include <vector>

#include "platform/http/connection.h"

namespace platform::http {

void ServerLoop::Serve(net::AcceptedSocket socket) {
  if (closing_) return loop_.ConnectionEnded();
#ifndef __linux__
  // Responses go out in as few sends as they can; each should leave at
  // once, not wait for the client's acknowledgement of the one before.
  // (Linux hands the listener's setting to each connection it accepts.)
  boost::system::error_code ignored;
  socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
#endif
  auto connection = std::make_shared<Connection>(*this);
  connection->Start(net::MakeTransport(loop_, std::move(socket), *connection));
}

void ServerLoop::Add(Connection& c) {
  c.next_ = first_;
  if (first_ != nullptr) first_->prev_ = &c;
  first_ = &c;
  ++count_;
}

void ServerLoop::Remove(Connection& c) {
  (c.prev_ ? c.prev_->next_ : first_) = c.next_;
  if (c.next_ != nullptr) c.next_->prev_ = c.prev_;
  c.prev_ = c.next_ = nullptr;
  --count_;
  loop_.ConnectionEnded();
  if (stopping_ && count_ == 0) loop_.io().stop();
}

void ServerLoop::Stop(std::chrono::milliseconds bound) {
  if (stopping_) return;
  stopping_ = closing_ = true;
  // Held while they are told: ending may let go of the last other hold.
  std::vector<std::shared_ptr<Connection>> all;
  all.reserve(count_);
  for (Connection* c = first_; c != nullptr; c = c->next_) all.push_back(c->shared_from_this());
  for (const auto& c : all) c->Stop();
  all.clear();
  if (count_ == 0) return loop_.io().stop();
  stopBound_ = std::make_unique<boost::asio::steady_timer>(loop_.io(), bound);
  stopBound_->async_wait([this](boost::system::error_code ec) {
    if (!ec) loop_.io().stop();
  });
}

bool ServerLoop::CloseAll(std::chrono::milliseconds bound) {
  closing_ = true;
  stopping_ = false;  // the loop runs on here only to let connections go
  stopBound_.reset();
  // Held while they are closed: closing may let go of the last other hold.
  std::vector<std::shared_ptr<Connection>> all;
  all.reserve(count_);
  for (Connection* c = first_; c != nullptr; c = c->next_) all.push_back(c->shared_from_this());
  for (const auto& c : all) c->Close();
  all.clear();
  boost::asio::io_context& io = loop_.io();
  io.restart();
  const auto until = std::chrono::steady_clock::now() + bound;
  while (count_ > 0 && std::chrono::steady_clock::now() < until) {
    try {
      io.run_one_for(std::chrono::milliseconds(10));
    } catch (const std::exception&) {
    }
  }
  return count_ == 0;
}

}  // namespace platform::http
