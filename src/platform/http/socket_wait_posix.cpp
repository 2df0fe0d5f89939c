#include "platform/http/socket_wait.h"

#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>

namespace platform::http {

namespace asio = boost::asio;
namespace detail = boost::asio::detail;

namespace {

// Reaches the event loop's registration of a socket, which the public
// interface keeps to itself.
class RegisteredSocket : public asio::ip::tcp::socket {
 public:
  static detail::reactor::per_descriptor_data& Registration(asio::ip::tcp::socket& s) {
    return static_cast<RegisteredSocket&>(s).impl_.get_implementation().reactor_data_;
  }
};

}  // namespace

// A read or write operation as the event loop knows them, except that it
// moves nothing: it completes when the loop sees the socket ready. Started,
// the loop offers to perform it at once; it declines, which costs nothing,
// where a read or write would cost a call that mostly finds nothing to do.
struct SocketWait::Op : detail::reactor_op {
  Op() : reactor_op(boost::system::error_code(), &Op::Perform, &Op::Complete) {}

  static status Perform(reactor_op* base) {
    return static_cast<Op*>(base)->started ? done : not_done;
  }

  static void Complete(void* owner, detail::operation* base, const boost::system::error_code&,
                       std::size_t) {
    Op* op = static_cast<Op*>(base);
    std::shared_ptr<void> keep = std::move(op->owner);
    Ready ready = op->ready;
    op->started = false;
    // Without an owner the loop is being torn down: nothing may run.
    if (owner != nullptr) ready(keep.get(), !op->ec_);
  }

  bool started = false;
  Ready ready = nullptr;
  std::shared_ptr<void> owner;
  detail::reactor* reactor = nullptr;  // the socket's event loop's, found once
};

SocketWait::SocketWait() = default;
SocketWait::~SocketWait() = default;

void SocketWait::Start(asio::ip::tcp::socket& socket, For what, Ready ready,
                       std::shared_ptr<void> owner) {
  if (!op_) op_ = std::make_unique<Op>();
  Op& op = *op_;
  op.ec_ = boost::system::error_code();
  op.ready = ready;
  op.owner = std::move(owner);
  op.started = false;
  if (op.reactor == nullptr) {
    op.reactor = &asio::use_service<detail::reactor>(
        asio::query(socket.get_executor(), asio::execution::context));
  }
  const int kind = what == For::Input ? detail::reactor::read_op : detail::reactor::write_op;
  op.reactor->start_op(kind, socket.native_handle(), RegisteredSocket::Registration(socket), &op,
                       false, true);
  op.started = true;
}

}  // namespace platform::http
