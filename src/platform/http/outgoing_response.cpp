#include "platform/http/outgoing_response.h"

#include <algorithm>

#include "platform/os/open_file.h"

namespace platform::http {

void OutgoingResponse::Start(const std::string& head, const Response& response, bool withBody) {
  head_ = &head;
  response_ = &response;
  withBody_ = withBody;
  cursor_ = Cursor{};
  readSize_ = 0;
  count_ = 0;
  pending_ = {};
  mustRead_ = false;
}

void OutgoingResponse::Clear() {
  head_ = nullptr;
  response_ = nullptr;
  readSize_ = 0;
  count_ = 0;
  pending_ = {};
  mustRead_ = false;
  if (Oversized()) {
    read_.reset();
    readCapacity_ = 0;
  }
}

std::size_t OutgoingResponse::PieceCount() const {
  return 1 + (withBody_ ? response_->body.size() : 0);
}

std::uint64_t OutgoingResponse::PieceSize(std::size_t piece) const {
  return piece == 0 ? head_->size() : response_->body[piece - 1].size();
}

void OutgoingResponse::Add(const char* data, std::size_t size) {
  buffers_[count_++] = boost::asio::const_buffer(data, size);
}

OutgoingResponse::Next OutgoingResponse::Gather() {
  count_ = 0;
  mustRead_ = false;
  bool readUsed = false;
  Cursor at = cursor_;
  const std::size_t pieces = PieceCount();
  for (; at.piece < pieces && count_ < kMaxBuffers; ++at.piece, at.done = 0) {
    const std::uint64_t size = PieceSize(at.piece);
    if (at.done == size) continue;
    if (at.piece == 0) {
      Add(head_->data() + at.done, static_cast<std::size_t>(size - at.done));
      continue;
    }
    const BodyPiece& p = response_->body[at.piece - 1];
    if (!p.fromFile) {
      Add(p.text.data() + at.done, static_cast<std::size_t>(size - at.done));
      continue;
    }
    const std::uint64_t left = size - at.done;
    if (response_->file != nullptr && response_->file->Sealed()) {
      std::string_view mapped = left < kSendFileFrom ? MappedView(p, at.done) : std::string_view();
      if (!mapped.empty()) {
        AddMapped(mapped);
        continue;
      }
      // By reference: what was gathered goes first; the region then goes on
      // its own.
      if (count_ > 0) break;
      fileRegion_ = {response_->file.get(), p.offset + at.done,
                     static_cast<std::size_t>(std::min<std::uint64_t>(left, kSendFileMost))};
      return Next::SendFile;
    }
    // The file's start, read with its status, needs no read and no check.
    if (const std::string* start = response_->fileStart.get();
        start != nullptr && p.offset + at.done < start->size()) {
      const std::size_t from = static_cast<std::size_t>(p.offset + at.done);
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, start->size() - from));
      Add(start->data() + from, n);
      if (n < left) break;
      continue;
    }
    // One read per batch: the read buffer holds one region at a time.
    if (readUsed) break;
    readUsed = true;
    if (!ReadAt(at.piece, at.done)) break;
  }
  if (count_ == 0) {
    if (mustRead_) return Next::Read;
    return at.piece >= pieces ? Next::Done : Next::Failed;
  }
  return Next::Send;
}

// Only a sealed copy is sent from a mapping. A file that can change may be
// cut between the status query and the moment the kernel copies its bytes
// into the socket (a turn later, or later still for a slow client), and past
// the cut a mapping shows zeros the file never held; a read gives only what
// the file holds.
std::string_view OutgoingResponse::MappedView(const BodyPiece& p, std::uint64_t from) const {
  const std::uint64_t want = p.length - from;
  if (response_->file == nullptr || !response_->file->Sealed() || want > SIZE_MAX) return {};
  return response_->file->Mapped(p.offset + from, static_cast<std::size_t>(want), response_->fileSize);
}

void OutgoingResponse::AddMapped(std::string_view mapped) { Add(mapped.data(), mapped.size()); }

// Reads the next step of `piece` into the read buffer, or reuses what a
// batch that went out only in part left there. A read gives only bytes the
// file holds: one that comes back short has met the file's end.
bool OutgoingResponse::ReadAt(std::size_t piece, std::uint64_t from) {
  const BodyPiece& p = response_->body[piece - 1];
  const std::uint64_t want = p.length - from;
  if (response_->file == nullptr) return false;
  if (readSize_ > 0 && readPiece_ == piece && from >= readFrom_ && from < readFrom_ + readSize_) {
    const std::size_t skip = static_cast<std::size_t>(from - readFrom_);
    Add(read_.get() + skip, readSize_ - skip);
    return readFrom_ + readSize_ - from == want;
  }

  const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(want, kReadStep));
  if (readCapacity_ < step) {
    const std::size_t room = std::max(step, std::min(kKeptReadBuffer, kReadStep));
    read_ = std::make_unique_for_overwrite<char[]>(room);
    readCapacity_ = room;
  }
  readSize_ = 0;
  // Only what is in memory: the loop never waits for the disk. The rest is
  // read off the loop (Next::Read), and goes out once it has come.
  const std::int64_t n = response_->file->ReadCached(read_.get(), step, p.offset + from);
  if (n == OpenFile::kWouldWait) {
    pending_ = {response_->file, read_.get(), step, p.offset + from};
    pendingPiece_ = piece;
    pendingFrom_ = from;
    mustRead_ = true;
    return false;
  }
  std::size_t got = n > 0 ? static_cast<std::size_t>(n) : 0;  // 0: the file's end (it shrank), or a failed read
  if (got > 0 && !response_->file->Sealed()) got = StillHeld(*response_->file, p.offset + from, got);
  if (got == 0) return false;
  readPiece_ = piece;
  readFrom_ = from;
  readSize_ = got;
  Add(read_.get(), got);
  return got == want;
}

// A cut that came while the bytes were copied may have zeroed some of them
// in the system's cache before the copy reached them: the cut sets the size
// first, so the size after the read shows it, and what lies past it is
// dropped. Nothing can cut a sealed copy.
std::size_t OutgoingResponse::StillHeld(const OpenFile& file, std::uint64_t at, std::size_t got) {
  const FileStatus after = file.Status();
  const std::uint64_t held = after.ok() && after.size > at ? after.size - at : 0;
  return held < got ? static_cast<std::size_t>(held) : got;
}

void OutgoingResponse::ReadDone(std::int64_t got) {
  std::size_t held = got > 0 ? static_cast<std::size_t>(got) : 0;
  if (held > 0 && !pending_.file->Sealed()) held = StillHeld(*pending_.file, pending_.offset, held);
  pending_ = {};
  readPiece_ = pendingPiece_;
  readFrom_ = pendingFrom_;
  readSize_ = held;
}

void OutgoingResponse::Sent(std::size_t n) {
  const std::size_t pieces = PieceCount();
  while (cursor_.piece < pieces) {
    const std::uint64_t left = PieceSize(cursor_.piece) - cursor_.done;
    if (n < left) {
      cursor_.done += n;
      return;
    }
    n -= static_cast<std::size_t>(left);
    ++cursor_.piece;
    cursor_.done = 0;
  }
}

}  // namespace platform::http
