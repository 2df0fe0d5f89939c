/*
 * Makes single non-blocking socket calls, repeating those a signal cut short, so callers see a
 * byte count or a meaningful errno.
 */
#include "platform/net/socket_calls.h"

#include <sys/sendfile.h>

namespace platform::net {

void SendMessage::Fill(std::span<const boost::asio::const_buffer> buffers) {
  // Of 20 buffers only the first 16 are described; the rest are left out of this send.
  const std::size_t count = buffers.size() < vectors.size() ? buffers.size() : vectors.size();
  for (std::size_t i = 0; i < count; ++i) {
    vectors[i].iov_base = const_cast<void*>(buffers[i].data());
    vectors[i].iov_len = buffers[i].size();
  }
  header = msghdr{};
  header.msg_iov = vectors.data();
  header.msg_iovlen = count;
}

ssize_t ReceiveNow(int socket, std::span<char> into) {
  ssize_t n;
  do {
    n = ::recv(socket, into.data(), into.size(), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t SendNow(int socket, const SendMessage& message) {
  ssize_t n;
  do {
    // Without MSG_NOSIGNAL, a client that has gone would raise SIGPIPE instead of giving EPIPE.
    n = ::sendmsg(socket, &message.header, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t SendFileNow(int socket, const FileRegion& region) {
  ssize_t n;
  do {
    // sendfile moves `at`, not the file's own position; set afresh, each try starts at the
    // region's offset.
    off_t at = static_cast<off_t>(region.offset);
    n = ::sendfile(socket, region.descriptor, &at, region.length);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace platform::net
