#include <memory>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "platform/http/file_sender.h"

namespace platform::http {

namespace {

// TransmitFile would spare the copy, but client editions of Windows run at
// most two of them at a time system-wide and queue the rest, so one slow
// download would hold up every other. Reads through a buffer of this size
// followed by asynchronous writes keep every connection moving.
constexpr std::size_t kChunk = 128 * 1024;

struct Transfer : std::enable_shared_from_this<Transfer> {
  boost::asio::ip::tcp::socket& socket;
  const OpenFile& file;
  std::uint64_t offset;
  std::uint64_t left;
  void (*done)(void*, bool);
  std::shared_ptr<void> owner;
  std::vector<char> buffer;

  Transfer(boost::asio::ip::tcp::socket& s, const OpenFile& f, std::uint64_t off, std::uint64_t len,
           void (*d)(void*, bool), std::shared_ptr<void> o)
      : socket(s),
        file(f),
        offset(off),
        left(len),
        done(d),
        owner(std::move(o)),
        buffer(static_cast<std::size_t>(len < kChunk ? len : kChunk)) {}

  void Run() {
    if (left == 0) return Finish(true);
    std::size_t want = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
    std::int64_t got = file.ReadAt(buffer.data(), want, offset);
    if (got <= 0) return Finish(false);  // a read error, or the file ended before the region did
    std::size_t n = static_cast<std::size_t>(got);
    boost::asio::async_write(socket, boost::asio::buffer(buffer.data(), n),
                             [self = shared_from_this(), n](boost::system::error_code ec, std::size_t) {
                               if (ec) return self->done(self->owner.get(), false);
                               self->offset += n;
                               self->left -= n;
                               self->Run();
                             });
  }

  // Completion always runs from the event loop, never inside the caller, so a
  // long chain of regions does not nest calls.
  void Finish(bool ok) {
    boost::asio::post(socket.get_executor(),
                      [self = shared_from_this(), ok] { self->done(self->owner.get(), ok); });
  }
};

}  // namespace

SendOutcome SendFile(boost::asio::ip::tcp::socket& socket, const OpenFile& file,
                     std::uint64_t offset, std::uint64_t length, void (*done)(void*, bool),
                     std::shared_ptr<void> owner) {
  std::make_shared<Transfer>(socket, file, offset, length, done, std::move(owner))->Run();
  return SendOutcome::Pending;
}

}  // namespace platform::http
