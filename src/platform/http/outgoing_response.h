// The bytes of one response in the order they go out: the head, then the
// body's texts and file regions, handed to the transport a batch at a time.
//
// Ownership: every byte a pending send points at belongs to the response
// being sent until the transport reports that send done. The head and the
// body texts live in the response; file bytes either in a sealed copy's
// mapped start, which the response holds (and which never moves while the
// copy is open), or in this object's own read buffer. The connection keeps the response
// and this object untouched from Gather() until Sent().
//
// A file's bytes are copied into the socket when the send is made, never
// handed over by reference (sendfile, splice, zero-copy sends): the kernel
// would hold the cache's pages until the client has read them, and a file cut
// meanwhile has its cached bytes past the cut zeroed in place, to the end of
// the cache block holding the cut: the client would get zeros the file never
// held where the response should have ended at the cut.
// A sealed copy (OpenFile::Sealed) is the exception: nothing can change its
// bytes, so a region of a MiB or more goes to the socket by reference,
// sendfile's way, and a smaller one from its mapping along with the head. Every other
// file is read, never mapped: a mapping of a file cut after its status
// query shows zeros past the cut, where a read stops at the cut.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>

#include "platform/http/response.h"
#include "platform/net/transport.h"

namespace platform::http {

class OutgoingResponse {
 public:
  static constexpr std::size_t kMaxBuffers = net::kMaxSendBuffers;
  // File bytes past the mapped start are read in steps of this size: the
  // most a stalled download holds of the server's memory.
  static constexpr std::size_t kReadStep = 128 * 1024;
  // The most of a sealed copy handed to the socket in one call, and the
  // least: below it the bytes go from the copy's mapped start, along with
  // the head, in the send that carries it. That costs the socket a copy,
  // and still less than a send of the head and a call of the region's own,
  // each waiting for room in turn, for as long as the bytes lie in the
  // mapped start; past its end they would have to be read in steps, which
  // costs more than the reference saves.
  static constexpr std::size_t kSendFileMost = std::size_t{1} << 30;
  static constexpr std::size_t kSendFileFrom = std::size_t{1} << 20;

  enum class Next {
    Send,      // Buffers() holds what goes out next
    SendFile,  // File() is what goes out next
    Read,      // the file's next bytes are not in memory: PendingRead() is
               // to be read off the loop's thread, and ReadDone() told
    Done,    // every byte went out
    Failed,  // the file no longer holds the promised bytes (it shrank or
             // cannot be read): what went out before was the file's, and
             // the response cannot be completed
  };

  // Starts on `head`, followed by the response's body when `withBody`. Both
  // must stay as they are until the response is done or dropped.
  void Start(const std::string& head, const Response& response, bool withBody);

  // Gathers the next batch. Bytes read from the file are the file's as it
  // is then: a file cut short meanwhile ends the response at the cut, never
  // with bytes it did not hold.
  Next Gather();
  std::span<const boost::asio::const_buffer> Buffers() const {
    return {buffers_.data(), count_};
  }
  struct FileRegion {
    const OpenFile* file = nullptr;
    std::uint64_t offset = 0;
    std::size_t length = 0;
  };
  const FileRegion& File() const { return fileRegion_; }
  // `n` bytes of the gathered batch went out, from its start.
  void Sent(std::size_t n);

  // A read that waits for the disk, into this object's buffer.
  struct ReadRequest {
    std::shared_ptr<const OpenFile> file;
    char* into = nullptr;
    std::size_t length = 0;
    std::uint64_t offset = 0;
  };
  const ReadRequest& PendingRead() const { return pending_; }
  // The pending read, made off the loop, brought `got` bytes (negative: it
  // failed); the next Gather sends those the file still holds.
  void ReadDone(std::int64_t got);

  // Lets go of the file and the read buffer's contents (the buffer's room is
  // kept for the next response).
  void Clear();
  // True when its read buffer grew past what is worth keeping.
  bool Oversized() const { return readCapacity_ > kKeptReadBuffer; }

 private:
  static constexpr std::size_t kKeptReadBuffer = 16 * 1024;

  // The stream position of the next byte to send: piece 0 is the head,
  // pieces 1.. the body's.
  struct Cursor {
    std::size_t piece = 0;
    std::uint64_t done = 0;  // bytes of that piece already sent
  };

  std::size_t PieceCount() const;
  std::uint64_t PieceSize(std::size_t piece) const;
  // The rest of file region `p` from `from` on in the file's mapped start;
  // empty where it is not all there.
  std::string_view MappedView(const BodyPiece& p, std::uint64_t from) const;
  void AddMapped(std::string_view mapped);
  // Adds the bytes of file region `piece` from `from` on, read from the
  // file; false when the batch must end after them (the file is cut, the
  // read buffer is used, or the bytes must be read off the loop first).
  bool ReadAt(std::size_t piece, std::uint64_t from);
  // Of `got` bytes read at `at` of `file`, those it still holds: a cut that
  // came while they were copied may have zeroed some of them.
  static std::size_t StillHeld(const OpenFile& file, std::uint64_t at, std::size_t got);
  void Add(const char* data, std::size_t size);

  const std::string* head_ = nullptr;
  const Response* response_ = nullptr;
  bool withBody_ = false;
  Cursor cursor_;

  std::array<boost::asio::const_buffer, kMaxBuffers> buffers_;
  std::size_t count_ = 0;
  FileRegion fileRegion_;

  // Bytes read from the file for the piece and offset they came from.
  std::unique_ptr<char[]> read_;
  std::size_t readCapacity_ = 0;
  std::size_t readPiece_ = 0;
  std::uint64_t readFrom_ = 0;
  std::size_t readSize_ = 0;
  // The read handed off the loop, and where its bytes belong.
  ReadRequest pending_;
  std::size_t pendingPiece_ = 0;
  std::uint64_t pendingFrom_ = 0;
  bool mustRead_ = false;
};

}  // namespace platform::http
