#include "platform/http/server_loop.h"

#include <chrono>
#include <memory>
#include <vector>

#include "platform/http/connection.h"

namespace platform::http {

void ServerLoop::Serve(net::AcceptedSocket socket) {
  if (phase_ != Phase::Serving) return loop_.ConnectionEnded();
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
  if (count_ == 0 && (phase_ == Phase::Draining || phase_ == Phase::Closing)) End();
}

void ServerLoop::Drain(std::chrono::milliseconds bound) {
  if (phase_ != Phase::Serving) return;
  phase_ = Phase::Draining;
  for (const auto& c : Held()) c->Stop();
  // The last may have ended meanwhile.
  if (phase_ != Phase::Draining) return;
  if (count_ == 0) return End();
  bound_ = std::make_unique<boost::asio::steady_timer>(loop_.io(), bound);
  bound_->async_wait([this](boost::system::error_code ec) {
    if (!ec) Close(kCloseBound);
  });
}

void ServerLoop::Close(std::chrono::milliseconds bound) {
  if (phase_ != Phase::Serving && phase_ != Phase::Draining) return;
  phase_ = Phase::Closing;
  bound_.reset();
  for (const auto& c : Held()) c->Close();
  if (phase_ != Phase::Closing) return;
  if (count_ == 0) return End();
  bound_ = std::make_unique<boost::asio::steady_timer>(loop_.io(), bound);
  bound_->async_wait([this](boost::system::error_code ec) {
    if (!ec) End();
  });
}

void ServerLoop::End() {
  // A bound that ran out just as the last connection let go comes after.
  if (phase_ == Phase::Ended) return;
  phase_ = Phase::Ended;
  bound_.reset();
  if (ended_) ended_();
}

std::vector<std::shared_ptr<Connection>> ServerLoop::Held() const {
  std::vector<std::shared_ptr<Connection>> all;
  all.reserve(count_);
  for (Connection* c = first_; c != nullptr; c = c->next_) all.push_back(c->shared_from_this());
  return all;
}

}  // namespace platform::http
