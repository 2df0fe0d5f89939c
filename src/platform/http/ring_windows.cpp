/*
 * Stands in for the ring where none exists: construction, cancelling and teardown do nothing.
 */
#include "platform/http/ring.h"

#include "platform/http/transport.h"

namespace platform::http {

// Windows connections make their own calls.
struct LoopRing::State {};

bool HaveRing() { return false; }
void RingCancel(RingOp&) {}
// Returns null without moving from the socket, so the caller still owns it.
std::unique_ptr<Transport> MakeRingTransport(boost::asio::ip::tcp::socket&, TransportEvents&) {
  return nullptr;
}

LoopRing::LoopRing(boost::asio::io_context&) {}
LoopRing::~LoopRing() = default;

}  // namespace platform::http
