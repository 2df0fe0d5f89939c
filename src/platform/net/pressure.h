// What an event loop gives up when the process runs short. Out of
// descriptors: connections that wait for nothing in particular make room, so
// that a flood of idle connections cannot turn new clients away. Holding too
// much input for unfinished heads: the largest of them is refused, so that a
// thousand clients each sending most of a large head cannot take a GiB.
#pragma once

#include <cstddef>

#include "platform/net/deadlines.h"

namespace platform::net {

// Ends up to `count` connections, idle ones first, then new ones that have
// stayed silent, the oldest first. Connections in the middle of a request
// keep their place until their limit runs out. The number ended.
std::size_t EndIdle(Deadlines& deadlines, std::size_t count, TimePoint now);

// Refuses the head that holds the most memory of those still arriving.
void ShedLargestHead(Deadlines& deadlines);

}  // namespace platform::net
