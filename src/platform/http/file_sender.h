// Sends a region of an open file to a socket: straight from the file where the
// system allows it, through a small buffer otherwise.
#pragma once

#include <cstdint>
#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "platform/os/open_file.h"

namespace platform::http {

enum class SendOutcome {
  Sent,     // all `length` bytes went out at once
  Failed,   // the socket or the file failed (a file that shrank below the region too)
  Pending,  // the rest goes out from the event loop; `done(owner, ok)` tells the end
};

// Sends what the socket takes now, and the rest once it can take more. `done`
// runs only for a Pending send, always from the event loop; `owner` is held
// until then, and `file` must outlive the send.
SendOutcome SendFile(boost::asio::ip::tcp::socket& socket, const OpenFile& file,
                     std::uint64_t offset, std::uint64_t length, void (*done)(void* owner, bool ok),
                     std::shared_ptr<void> owner);

}  // namespace platform::http
