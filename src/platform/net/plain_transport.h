// Reads and writes the readiness way, with a system call each: Windows' path,
// and Linux's wherever the ring is refused. Each host's transport is whole in
// its own file (plain_transport_posix.cpp, plain_transport_windows.cpp).
//
// On both, a connection that waits for its next request holds no buffer: it
// waits for the socket to turn readable, and only then reads, into the loop's
// one receive buffer. A receive is tried at once, within the call that asks
// for it, only where something is likely to be there (a new connection,
// whose request has usually come with it), never right after a response,
// where it could only find nothing. Sends wait for the end of the loop's
// turn, so that the turn's log lines go out in one write ahead of all of
// them.
#pragma once

#include <memory>

#include "platform/net/accepted_socket.h"
#include "platform/net/loop.h"
#include "platform/net/transport.h"

namespace platform::net {

std::unique_ptr<Transport> MakePlainTransport(Loop& loop, AcceptedSocket socket, TransportEvents& events);

}  // namespace platform::net
