// Reads and writes through the event loop's io_uring (Linux): a receive lands
// in a buffer the ring lends, and a send is one sendmsg queued with everything
// else the loop's connections asked for in the same turn.
#pragma once

#include <memory>

#include "platform/net/loop.h"
#include "platform/net/transport.h"

namespace platform::net {

// A transport whose reads and writes go through the ring of `loop`, which
// must have one. Its first read is tried at once, within the call, into the
// loop's receive buffer: the system hands a connection over once its client
// has sent something, and the ring would take a turn of the loop to find
// that out, while the loop accepted others that could take the descriptor
// its file needs. The transport owns `descriptor` and closes it; failures it
// cannot report through the ring it reports from the loop.
std::unique_ptr<Transport> MakeRingTransport(Loop& loop, int descriptor, TransportEvents& events);

}  // namespace platform::net
