#include "platform/http/connection.h"

#include <boost/asio/post.hpp>

#include "platform/http/server_loop.h"
#include "platform/net/loop.h"

namespace platform::http {

using net::Wait;

Connection::Connection(ServerLoop& server)
    : server_(server),
      loop_(server.loop()),
      exchange_(server.handler(), server.exchanges(), server.loop()) {
  server_.Add(*this);
}

Connection::~Connection() {
  // Not waiting means not in the lists, which may be gone with their loop.
  if (waiting() != Wait::None) loop_.SetTimeLimit(*this, Wait::None);
  server_.Remove(*this);
}

void Connection::Start(std::unique_ptr<net::Transport> transport) {
  transport_ = std::move(transport);
  SetTimeLimit(Wait::FirstRequest);
  Receive();
}

void Connection::OnReceived(std::string_view bytes) {
  receiving_ = false;
  switch (phase_) {
    case Phase::Closed:
      return;
    case Phase::Lingering:
      if (bytes.empty()) return Close();
      return Receive();  // dropped
    case Phase::Responding:
    case Phase::Yielded:
      // Read ahead while a response goes out: read once it is out.
      if (bytes.empty()) {
        inputEnded_ = true;
        return;
      }
      return exchange_.KeepForNext(bytes);
    case Phase::Reading:
      if (bytes.empty()) {
        inputEnded_ = true;
        return Go(exchange_.InputEnded());
      }
      answered_ = 0;
      Go(exchange_.Take(bytes));
      if (Exchange::HeldOverProcessLimit()) loop_.ShedLargestHead();
      return;
  }
}

void Connection::OnReceiveFailed() {
  receiving_ = false;
  Close();
}

void Connection::OnSent(bool ok, std::size_t sent) {
  if (phase_ == Phase::Closed) return;
  if (!ok) return Close();
  answered_ = 0;
  exchange_.Outgoing().Sent(sent);
  if (SendResponse() && GoesOnToNextRequest()) Go(exchange_.Next());
}

void Connection::OnFileRead(std::int64_t got) {
  if (phase_ != Phase::Responding) return;
  exchange_.Outgoing().ReadDone(got);
  if (SendResponse() && GoesOnToNextRequest()) Go(exchange_.Next());
}

// Goes on from `action` until the connection has to wait for the client or
// for the socket.
void Connection::Go(Exchange::Action action) {
  for (;;) {
    switch (action) {
      case Exchange::Action::NeedInput:
        if (inputEnded_) {
          action = exchange_.InputEnded();
          continue;
        }
        SetInputTimeLimit();
        if (!receiving_) Receive();
        return;
      case Exchange::Action::Close:
        return Close();
      case Exchange::Action::Respond:
        phase_ = Phase::Responding;
        if (!SendResponse()) return;
        if (!GoesOnToNextRequest()) return;
        action = exchange_.Next();
        continue;
    }
  }
}

// Sends the response in batches; true when all of it went out now.
bool Connection::SendResponse() {
  OutgoingResponse& out = exchange_.Outgoing();
  SetTimeLimit(Wait::None);
  for (;;) {
    net::SendResult r;
    switch (out.Gather()) {
      case OutgoingResponse::Next::Done:
        return true;
      case OutgoingResponse::Next::Failed:
        // The file was cut: the client has what it held, and sees the
        // response end short of its length.
        CloseGracefully();
        return false;
      case OutgoingResponse::Next::Send:
        r = transport_->Send(out.Buffers());
        break;
      case OutgoingResponse::Next::Read: {
        // The loop goes on with its other connections while the disk works.
        SetTimeLimit(Wait::Send);
        const OutgoingResponse::ReadRequest& read = out.PendingRead();
        loop_.ReadFile(read.file, read.into, read.length, read.offset,
                       [self = shared_from_this()](std::int64_t got) { self->OnFileRead(got); });
        return false;
      }
      case OutgoingResponse::Next::SendFile: {
        const OutgoingResponse::FileRegion& f = out.File();
        r = transport_->SendFile(*f.file, f.offset, f.length);
        break;
      }
    }
    if (!r.finished) {
      SetTimeLimit(Wait::Send);  // from now, and again after each part sent
      ReadAhead();
      return false;
    }
    if (!r.ok) {
      Close();
      return false;
    }
    out.Sent(r.sent);
  }
}

// The next request's read goes to the kernel along with the response's
// send. At most one read is ahead, so a client that sends and never reads
// gets no more of the server's memory than that.
void Connection::ReadAhead() {
  if (!receiving_ && !inputEnded_ && exchange_.HeldSize() == 0 && !exchange_.CloseAfterResponse()) {
    Receive();
  }
}

void Connection::Stop() {
  exchange_.AnswerNoMore();
  // Between requests, also when its turn to read on is due and it holds
  // nothing of the next, it has none under way.
  const bool between = phase_ == Phase::Reading || phase_ == Phase::Yielded;
  if (between && exchange_.WaitingFor() == Exchange::Waiting::Request) Close();
}

// A response is out: the connection ends, or gives the loop's other
// connections a turn, or reads on. True when it goes on at once to the next
// request (Exchange::Next, from the input it holds).
bool Connection::GoesOnToNextRequest() {
  const bool close = exchange_.CloseAfterResponse();
  // A client that ended its side, or asked for the end and sent nothing
  // after, leaves nothing unread that closing could turn into a reset: no
  // linger is needed.
  const bool clientEnds = exchange_.ClientEndsAfterResponse() || inputEnded_;
  exchange_.ResponseSent();
  if (close) {
    if (clientEnds) {
      Close();
    } else {
      CloseGracefully();
    }
    return false;
  }
  phase_ = Phase::Reading;
  if (++answered_ < kTurnLimit) return true;
  // The other connections of this loop get a turn first.
  phase_ = Phase::Yielded;
  boost::asio::post(loop_.io(), [self = shared_from_this()] {
    if (self->phase_ != Phase::Yielded) return;
    self->phase_ = Phase::Reading;
    self->answered_ = 0;
    self->Go(self->exchange_.Next());
  });
  return false;
}

void Connection::Receive() {
  receiving_ = true;
  transport_->Receive();
}

// Ends the connection once the last response is on its way: the output is
// ended, and input is read and dropped until the client closes or the
// linger runs out, so that closing with unread input does not reset the
// connection and destroy the response on its way.
void Connection::CloseGracefully() {
  if (phase_ == Phase::Closed || phase_ == Phase::Lingering) return;
  phase_ = Phase::Lingering;
  SetTimeLimit(Wait::Linger);
  transport_->EndOutput();
  if (!receiving_) Receive();
}

void Connection::Close() {
  if (phase_ == Phase::Closed) return;
  phase_ = Phase::Closed;
  SetTimeLimit(Wait::None);
  transport_->Close();
}

void Connection::SetTimeLimit(Wait wait) { loop_.SetTimeLimit(*this, wait); }

// The exchange needs more from the client: what it waits for sets the
// limit. A head is timed from its first byte (a new connection's first head
// from the connection's start), a body from its last piece.
void Connection::SetInputTimeLimit() {
  switch (exchange_.WaitingFor()) {
    case Exchange::Waiting::Request:
      // A new connection is still timed as one; any other waits idle.
      if (waiting() != Wait::FirstRequest && waiting() != Wait::Idle) SetTimeLimit(Wait::Idle);
      break;
    case Exchange::Waiting::Head:
      if (waiting() == Wait::FirstRequest) {
        loop_.HeadBegun(*this);
      } else if (waiting() != Wait::FirstHead && waiting() != Wait::Head) {
        SetTimeLimit(Wait::Head);
      }
      break;
    case Exchange::Waiting::Body:
      SetTimeLimit(Wait::Body);
      break;
  }
}

void Connection::OnTimeLimit(Wait wait) {
  auto self = shared_from_this();  // the connection may end here
  switch (wait) {
    case Wait::FirstHead:
    case Wait::Head:
    case Wait::Body:
      // A request cut off midway is told why before the connection ends.
      if (phase_ == Phase::Reading) return Go(exchange_.TimedOut());
      return Close();
    default:
      return Close();
  }
}

void Connection::ShedHead() {
  auto self = shared_from_this();
  if (phase_ != Phase::Reading) return;
  Go(exchange_.RefuseLargeHead());
}

}  // namespace platform::http
