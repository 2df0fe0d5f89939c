#include "platform/http/response_head.h"

#include <chrono>
#include <charconv>
#include <cstring>

#include <boost/beast/core/string.hpp>

#include "platform/http/http_date.h"
#include "platform/http/status_text.h"
#include "platform/os/coarse_clock.h"

namespace platform::http {

const std::string& DateHeaderValue() {
  thread_local RecentHttpDates date;
  return date.Of(std::chrono::duration_cast<std::chrono::seconds>(
                     CoarseSystemNow().time_since_epoch())
                     .count());
}

namespace {
void AppendNumber(std::string& out, std::uint64_t n) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

// Breaks are rare, and every header of every response is looked at: the
// library's search finds them faster than a loop over the bytes.
bool HasLineBreak(std::string_view s) {
  return !s.empty() && (std::memchr(s.data(), '\r', s.size()) || std::memchr(s.data(), '\n', s.size()));
}

// A value may carry text from the request (a redirect's location); a line
// break in it would end the header early and let the client's text write
// headers of its own, so breaks become blanks.
void AppendHeader(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ");
  if (!HasLineBreak(value)) {
    out.append(value);
  } else {
    for (char c : value) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
  }
  out.append("\r\n");
}
}  // namespace

HeadPlan PlanHead(Response& response, const Request& request, bool requestKeepAlive, bool canKeepAlive) {
  HeadPlan plan;
  PlanHead(plan, response, request, requestKeepAlive, canKeepAlive);
  return plan;
}

void PlanHead(HeadPlan& plan, Response& response, const Request& request, bool requestKeepAlive,
              bool canKeepAlive) {
  if (!response.written) {
    response.written = true;
    response.status = 200;
  }
  plan.keepAlive = requestKeepAlive && canKeepAlive;
  const bool bodyAllowed = StatusAllowsBody(response.status);
  plan.sendBody = bodyAllowed && !request.IsHead();

  std::string& h = plan.head;
  h.clear();
  h.reserve(256);
  h.append("HTTP/1.1 ");
  AppendNumber(h, static_cast<std::uint64_t>(response.status));
  h.push_back(' ');
  h.append(StatusText(response.status)).append("\r\n");

  for (const auto& [name, value] : response.headers) {
    // The body's length is the server's to state, from the body itself.
    if (boost::beast::iequals(name, "Content-Length")) continue;
    AppendHeader(h, name, value);
  }
  AppendHeader(h, "Date", DateHeaderValue());
  // A HEAD response announces the length of the body it leaves out; one that
  // has no body even for GET (a handler that wrote nothing, a redirect)
  // announces none.
  if (bodyAllowed && (!request.IsHead() || !response.body.empty())) {
    h.append("Content-Length: ");
    AppendNumber(h, response.BodySize());
    h.append("\r\n");
  }
  if (!plan.keepAlive && request.version >= 11) {
    AppendHeader(h, "Connection", "close");
  } else if (plan.keepAlive && request.version < 11) {
    AppendHeader(h, "Connection", "keep-alive");
  }
  h.append("\r\n");
}

}  // namespace platform::http
