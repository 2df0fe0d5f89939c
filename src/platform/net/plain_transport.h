// Reads and writes the readiness way, with a system call each (this is
// Windows' path, and Linux's wherever the ring is refused); on Linux it waits
// for input in an epoll set of the loop's own (readiness.h says why).
//
// A connection that waits for its next request holds no buffer: it waits for
// the socket to turn readable, and only then reads, into the loop's one
// receive buffer. A receive is tried at once, within the call that asks for
// it, only where something is likely to be there (a new connection, whose
// request has usually come with it), never right after a response, where it
// could only find nothing. On Linux a connection enters the set at its first
// wait, and one whose last read filled the buffer reads on from the loop
// without waiting; where the set refuses the socket, it waits through the
// library.
// Sends wait for the end of the loop's turn, so that the turn's log lines go
// out in one write ahead of all of them.
//
// On Linux the transport reads, sends and closes on the bare descriptor
// itself: the library's socket would cost a connection three calls it does
// not need (entering the library's epoll set, making non-blocking a socket
// accepted so, and leaving the set again on close). The library's socket is
// made only for a wait that must go through it: room for a send that found
// the socket full, or input where the set refused the socket. Elsewhere
// every read, send and wait goes through the library's socket.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "platform/net/accepted_socket.h"
#include "platform/net/loop.h"
#include "platform/net/readiness.h"
#include "platform/net/transport.h"

namespace platform::net {

class PlainTransport final : public Transport,
#ifdef __linux__
                             private Readiness::Watcher,
#endif
                             private QueuedSend {
 public:
  PlainTransport(Loop& loop, AcceptedSocket socket, TransportEvents& events);
  ~PlainTransport() override;

  void Receive() override;
  SendResult Send(std::span<const boost::asio::const_buffer> buffers) override;
  SendResult SendFile(int descriptor, std::uint64_t offset, std::size_t length) override;
  void EndOutput() override;
  void Close() override;

 private:
  bool IsOpen() const;
  void AwaitInput();
  void ReadNow();
  void SendQueued() override;
#ifdef __linux__
  bool WaitInSet();
  void LeaveSet();
  void OnReadable() override;
  // False where the library will not take the descriptor, or it is closed.
  bool MakeLibrarySocket();
  // Once the socket has room, `attempt` (a send: the bytes sent, or -1 with
  // errno) is made again; it ends the send.
  template <class Attempt>
  void AwaitRoom(Attempt attempt);
  void CloseDescriptor();
#endif

  Loop& loop_;
#ifdef __linux__
  int descriptor_;  // -1 once closed
  bool v6_;
#endif
  // On Linux not open until a wait needs it, and from then on the owner of
  // the descriptor.
  boost::asio::ip::tcp::socket socket_;
  TransportEvents& events_;
  std::span<const boost::asio::const_buffer> sending_;  // the send waiting for the turn's end
  bool firstReceive_ = true;
#ifdef __linux__
  Readiness::Id watched_ = 0;
  bool refused_ = false;  // the set would not take the socket
  // Input may be there that no edge will announce again: the last read
  // filled the buffer, or the set has told of some since.
  bool readable_ = false;
  std::shared_ptr<void> waiting_;  // holds the connection while it waits in the set
#endif
};

}  // namespace platform::net
