// Reads of open files that complete through an event loop's completion port
// (its io_context's), as its sockets' sends and receives do: the loop starts
// a read, serves its other connections while the disk works, and picks the
// result up in a later turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "platform/os/open_file.h"

namespace platform::net {

// A name for a loop's completion port that no other port of the process
// ever has: an open file tells by it which port its handle is tied to, and
// may outlive that loop, whose io_context's place a later one may take.
std::uint64_t NewPortName();

// True when reads of `file` complete through `io`'s port, named `port`: the
// first call ties the file's handle to it. A handle is tied to one port for
// its life: a file another loop tied to its own, or one the system refuses
// to tie, gives false from then on.
bool ReadsThroughPort(boost::asio::io_context& io, std::uint64_t port, const OpenFile& file);

// Starts a read of `length` bytes of `file` at `offset` into `into`, for a
// file ReadsThroughPort has said yes to. `then` runs in a turn of `io` with
// the count read (less at the file's end, negative for a failure); until it
// has run or been dropped, `into` must stay, and `file` stays open. Should
// `io` be destroyed first, its end waits for the read, then drops `then`.
void ReadThroughPort(boost::asio::io_context& io, std::shared_ptr<const OpenFile> file, char* into,
                     std::size_t length, std::uint64_t offset, std::function<void(std::int64_t)> then);

}  // namespace platform::net
