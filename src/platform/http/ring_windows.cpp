#include "platform/http/ring.h"

namespace platform::http {

// Windows connections make their own calls.
struct LoopRing::State {};

bool HaveRing() { return false; }
void RingCancel(RingOp&) {}

LoopRing::LoopRing(boost::asio::io_context&) {}
LoopRing::~LoopRing() = default;

}  // namespace platform::http
