/*
 * Sends a file region with sendfile, so the bytes pass through no buffer here. SendFile makes a
 * first attempt inside the call and returns Sent or Failed if that settles it. Otherwise a
 * Transfer takes over the offset and the count left, and alternates between sending and waiting,
 * for socket room or for its next turn on the event loop, until it calls done.
 */
#include <sys/sendfile.h>

#include <cerrno>
#include <memory>

#include <boost/asio/post.hpp>

#include "platform/http/file_sender.h"
#include "platform/http/socket_wait.h"

namespace platform::http {

namespace {

// A bounded step keeps one large download from starving the other
// connections of the same event loop.
constexpr std::size_t kStep = 1 << 20;
// With steps of 1 MiB, at most 8 MiB goes out before other work on the loop gets its turn.
constexpr int kStepsPerTurn = 8;

enum class Progress { Sent, Failed, SocketFull, TurnUsed };

// Sends from the file until the region is done, the socket is full, or this
// turn's share is used up.
Progress SendSome(int socket, int file, off_t& offset, std::uint64_t& left) {
  for (int steps = 0; left > 0;) {
    std::size_t want = left < kStep ? static_cast<std::size_t>(left) : kStep;
    // sendfile moves offset on by what it sent and leaves the file's own position alone, so a
    // short send resumes at the right byte.
    ssize_t n = ::sendfile(socket, file, &offset, want);
    if (n > 0) {
      left -= static_cast<std::uint64_t>(n);
      if (++steps >= kStepsPerTurn && left > 0) return Progress::TurnUsed;
      continue;
    }
    if (n == 0) return Progress::Failed;  // the file ended before the region did
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Progress::SocketFull;
    return Progress::Failed;
  }
  return Progress::Sent;
}

// Stays alive through the shared_ptr that each wait or posted call holds; socket and file are
// plain references and must outlive it.
struct Transfer : std::enable_shared_from_this<Transfer> {
  boost::asio::ip::tcp::socket& socket;
  const OpenFile& file;
  off_t offset;
  std::uint64_t left;
  void (*done)(void*, bool);
  std::shared_ptr<void> owner;
  SocketWait wait;

  Transfer(boost::asio::ip::tcp::socket& s, const OpenFile& f, off_t off, std::uint64_t len,
           void (*d)(void*, bool), std::shared_ptr<void> o)
      : socket(s), file(f), offset(off), left(len), done(d), owner(std::move(o)) {}

  void GoOn(Progress progress) {
    switch (progress) {
      case Progress::Sent:
        return done(owner.get(), true);
      case Progress::Failed:
        return done(owner.get(), false);
      case Progress::SocketFull:
        return wait.Start(socket, SocketWait::For::Room, [](void* self, bool ok) {
          auto* t = static_cast<Transfer*>(self);
          if (!ok) return t->done(t->owner.get(), false);
          t->Run();
        }, shared_from_this());
      case Progress::TurnUsed:
        return boost::asio::post(socket.get_executor(), [self = shared_from_this()] { self->Run(); });
    }
  }

  void Run() { GoOn(SendSome(socket.native_handle(), file.fd(), offset, left)); }
};

}  // namespace

SendOutcome SendFile(boost::asio::ip::tcp::socket& socket, const OpenFile& file,
                     std::uint64_t offset, std::uint64_t length, void (*done)(void*, bool),
                     std::shared_ptr<void> owner) {
  // On a blocking socket sendfile could stall the whole event loop instead of reporting EAGAIN.
  if (!socket.native_non_blocking()) {
    boost::system::error_code ec;
    socket.native_non_blocking(true, ec);
    if (ec) return SendOutcome::Failed;
  }
  off_t at = static_cast<off_t>(offset);
  std::uint64_t left = length;
  Progress progress = SendSome(socket.native_handle(), file.fd(), at, left);
  if (progress == Progress::Sent) return SendOutcome::Sent;
  if (progress == Progress::Failed) return SendOutcome::Failed;
  // Only SocketFull and TurnUsed get here, and at and left already account for what went out.
  std::make_shared<Transfer>(socket, file, at, left, done, std::move(owner))->GoOn(progress);
  return SendOutcome::Pending;
}

}  // namespace platform::http
