// Sends a region of an open file to a socket: straight from the file where the
// system allows it, through a small buffer otherwise.
#pragma once

#include <cstdint>
#include <functional>

#include <boost/asio/ip/tcp.hpp>

#include "platform/os/open_file.h"

namespace platform::http {

// Calls `done(true)` when all `length` bytes from `offset` are sent, or
// `done(false)` when the socket or the file failed (a file that shrank below
// the region fails too). `file` must outlive the operation.
void SendFile(boost::asio::ip::tcp::socket& socket, const OpenFile& file, std::uint64_t offset,
              std::uint64_t length, std::function<void(bool)> done);

}  // namespace platform::http
