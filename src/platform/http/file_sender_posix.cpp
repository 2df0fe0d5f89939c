#include <sys/sendfile.h>

#include <cerrno>
#include <memory>

#include <boost/asio/post.hpp>

#include "platform/http/file_sender.h"

namespace platform::http {

namespace {

// A bounded step keeps one large download from starving the other
// connections of the same event loop.
constexpr std::size_t kStep = 1 << 20;

struct Transfer : std::enable_shared_from_this<Transfer> {
  boost::asio::ip::tcp::socket& socket;
  const OpenFile& file;
  off_t offset;
  std::uint64_t left;
  std::function<void(bool)> done;

  Transfer(boost::asio::ip::tcp::socket& s, const OpenFile& f, std::uint64_t off, std::uint64_t len,
           std::function<void(bool)> d)
      : socket(s), file(f), offset(static_cast<off_t>(off)), left(len), done(std::move(d)) {}

  void Run() {
    int steps = 0;
    while (left > 0) {
      std::size_t want = left < kStep ? static_cast<std::size_t>(left) : kStep;
      ssize_t n = ::sendfile(socket.native_handle(), file.fd(), &offset, want);
      if (n > 0) {
        left -= static_cast<std::uint64_t>(n);
        // Yield to the event loop now and then so other connections get a turn.
        if (++steps >= 8 && left > 0) return Wait();
        continue;
      }
      if (n == 0) return Finish(false);  // the file ended before the region did
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Wait();
      return Finish(false);
    }
    Finish(true);
  }

  // Completion always runs from the event loop, never inside Run, so that a
  // long chain of regions does not nest calls.
  void Finish(bool ok) {
    boost::asio::post(socket.get_executor(), [self = shared_from_this(), ok] { self->done(ok); });
  }

  void Wait() {
    socket.async_wait(boost::asio::ip::tcp::socket::wait_write,
                      [self = shared_from_this()](boost::system::error_code ec) {
                        if (ec) return self->Finish(false);
                        self->Run();
                      });
  }
};

}  // namespace

void SendFile(boost::asio::ip::tcp::socket& socket, const OpenFile& file, std::uint64_t offset,
              std::uint64_t length, std::function<void(bool)> done) {
  boost::system::error_code ec;
  socket.native_non_blocking(true, ec);
  if (ec) return done(false);
  std::make_shared<Transfer>(socket, file, offset, length, std::move(done))->Run();
}

}  // namespace platform::http
