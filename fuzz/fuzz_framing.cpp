// How an HTTP/1 connection cuts a client's bytes into requests: where each
// request's body ends (Content-Length, chunked, none), and which heads are
// refused because their framing is in doubt. The input is what a client
// sends; it goes through the exchange as a connection drives it, with
// handlers that only record the requests they see and answer with text.
//
// Properties checked beyond "no fault":
//  - where a request ends is settled before it is answered: handlers that
//    answer differently (status, body or none, a length announced for a body
//    left out) see the same requests, get the same number of responses and
//    the connection ends alike;
//  - how the bytes arrive changes nothing: reads of uneven sizes and small
//    sends give the same requests, statuses and ending as one read;
//  - every request the handler sees gets exactly its own answer, in order;
//  - a refused request (400, 431) is answered last and the connection ends;
//  - every request the handler sees has one framing only, and starts in the
//    input right where the one before it ends by its own headers (a
//    Content-Length, or chunks walked to their trailers): no body is ever
//    read as a request, nor a request as a body.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conversation.h"
#include "fuzz_check.h"

using namespace platform::http;
using platform::http::testing::Conversation;
using platform::http::testing::Converse;

namespace {

// As long as a request head may be, and a little more for what follows it.
constexpr std::size_t kMaxInput = (1 << 20) + 4096;

// A request as its handler saw it. Trailer fields never reach the handler,
// so every header kept here came in the head.
struct Seen {
  std::string method;
  std::string target;
  unsigned version = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  bool operator==(const Seen&) const = default;
};

// The ways a handler answers. None of them is 400 or 431, so those statuses
// on the wire are always the exchange's own refusals.
enum class Answering {
  ShortText,      // 200 with a few bytes
  LongNotFound,   // 404 with a body of some kilobytes
  NotModified,    // 304: no body may follow, whatever the answer holds
  Unwritten,      // the handler writes nothing: the empty 200
  LengthNoBody,   // 200 that announces a length and sends nothing, as for HEAD
  Mixed,          // each request one of the above, chosen by its place and the input
};
constexpr std::array kAllAnswering = {Answering::ShortText, Answering::LongNotFound,
                                      Answering::NotModified, Answering::Unwritten,
                                      Answering::LengthNoBody, Answering::Mixed};

const std::string& LongBody() {
  static const std::string body = [] {
    std::string b;
    while (b.size() < 4096) b += "nothing here, and plenty of words to say so. ";
    return b;
  }();
  return body;
}

void Give(Response& answer, Answering how) {
  switch (how) {
    case Answering::ShortText:
      answer.written = true;
      answer.status = 200;
      answer.Set("Content-Type", "text/plain");
      answer.body.push_back(BodyPiece::Text("ok\n"));
      break;
    case Answering::LongNotFound:
      answer.written = true;
      answer.status = 404;
      answer.Set("Content-Type", "text/plain");
      answer.body.push_back(BodyPiece::Text(LongBody()));
      break;
    case Answering::NotModified:
      answer.written = true;
      answer.status = 304;
      answer.Set("ETag", "\"x\"");
      answer.body.push_back(BodyPiece::Text("dropped"));
      break;
    case Answering::Unwritten:
      break;
    case Answering::LengthNoBody:
      answer.written = true;
      answer.status = 200;
      answer.Set("Content-Length", "12345");
      break;
    case Answering::Mixed:
      break;  // resolved by the caller
  }
}

// Which of the fixed answers the n-th request of a mixed run gets.
Answering MixedFor(std::size_t n, std::uint64_t seed) {
  return kAllAnswering[(n + seed) % (kAllAnswering.size() - 1)];
}

struct Run {
  Conversation conversation;
  std::vector<Seen> seen;
  std::vector<int> statuses;  // of each response, from its status line
};

int StatusOf(std::string_view response) {
  FUZZ_CHECK(response.size() >= 12 && response.substr(0, 9) == "HTTP/1.1 ", "a status line");
  int status = 0;
  for (char c : response.substr(9, 3)) {
    FUZZ_CHECK(c >= '0' && c <= '9', "a three-digit status");
    status = status * 10 + (c - '0');
  }
  return status;
}

Run Talk(std::string_view input, Answering how, std::uint64_t seed,
         const std::vector<std::string_view>& pieces, std::size_t sendLimit) {
  Run run;
  Handler handler = [&](Response& answer, const Request& request) {
    Seen& s = run.seen.emplace_back();
    s.method = request.method;
    s.target = request.target;
    s.version = request.version;
    for (const auto& [name, value] : request.headers) s.headers.emplace_back(name, value);
    Give(answer, how == Answering::Mixed ? MixedFor(run.seen.size(), seed) : how);
  };
  run.conversation = pieces.empty() ? Converse(handler, input, 0, true, sendLimit)
                                    : Converse(handler, pieces, true, sendLimit);
  for (const std::string& r : run.conversation.responses) run.statuses.push_back(StatusOf(r));
  return run;
}

bool Refusal(int status) { return status == 400 || status == 431; }

// What holds for every run on its own.
void CheckRun(const Run& run, Answering how, std::uint64_t seed) {
  const Conversation& c = run.conversation;
  FUZZ_CHECK(!c.cut, "text bodies are never cut");
  const std::size_t n = run.statuses.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (Refusal(run.statuses[i])) {
      FUZZ_CHECK(i + 1 == n, "a refused request is answered last");
      FUZZ_CHECK(c.closed, "the connection ends after a refusal");
    }
  }
  const bool refused = n > 0 && Refusal(run.statuses.back());
  FUZZ_CHECK(n == run.seen.size() + (refused ? 1 : 0), "one response for each request the handler saw");
  for (std::size_t i = 0; i < run.seen.size(); ++i) {
    const Answering each = how == Answering::Mixed ? MixedFor(i + 1, seed) : how;
    int expected = 200;
    if (each == Answering::LongNotFound) expected = 404;
    if (each == Answering::NotModified) expected = 304;
    FUZZ_CHECK(run.statuses[i] == expected, "each request gets its own answer, in order");
  }
}

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The elements of a comma-separated header over all its lines, empty ones left out.
std::vector<std::string_view> Elements(const Seen& request, std::string_view name) {
  std::vector<std::string_view> out;
  for (const auto& [n, value] : request.headers) {
    if (!SameWord(n, name)) continue;
    for (std::string_view rest = value; !rest.empty();) {
      const std::size_t comma = rest.find(',');
      const std::string_view element = Trim(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (!element.empty()) out.push_back(element);
    }
  }
  return out;
}

std::size_t Count(const Seen& request, std::string_view name) {
  std::size_t n = 0;
  for (const auto& h : request.headers) n += SameWord(h.first, name) ? 1 : 0;
  return n;
}

// How a request the server took says its body is framed.
struct Framing {
  bool chunked = false;
  std::uint64_t length = 0;  // when not chunked
};

// A request reaches the handler only when its body's length is beyond doubt.
Framing FramingOf(const Seen& request) {
  const std::size_t hosts = Count(request, "Host");
  FUZZ_CHECK(request.version >= 11 ? hosts == 1 : hosts <= 1,
             "a request taken has one Host (HTTP/1.1) or at most one (HTTP/1.0)");
  Framing f;
  const std::vector<std::string_view> codings = Elements(request, "Transfer-Encoding");
  if (Count(request, "Transfer-Encoding") > 0) {
    FUZZ_CHECK(request.version >= 11, "a request taken with Transfer-Encoding is HTTP/1.1");
    FUZZ_CHECK(Count(request, "Content-Length") == 0, "a request taken never has both framings");
    FUZZ_CHECK(!codings.empty() && SameWord(codings.back(), "chunked"),
               "a request taken with Transfer-Encoding ends in chunked");
    for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
      FUZZ_CHECK(!SameWord(Trim(codings[i].substr(0, codings[i].find(';'))), "chunked"),
                 "chunked comes once, last");
    }
    f.chunked = true;
    return f;
  }
  const std::vector<std::string_view> lengths = Elements(request, "Content-Length");
  for (std::string_view l : lengths) {
    FUZZ_CHECK(l == lengths.front(), "a request taken has one Content-Length");
    std::uint64_t n = 0;
    for (char c : l) {
      FUZZ_CHECK(c >= '0' && c <= '9' && n <= (UINT64_MAX - 9) / 10, "a Content-Length is a number");
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    f.length = n;
  }
  return f;
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Where a chunked body that starts at `at` ends, past its trailers; npos when
// the input holds no whole chunked body there.
std::size_t WalkChunks(std::string_view input, std::size_t at) {
  for (;;) {
    std::uint64_t size = 0;
    std::size_t digits = 0;
    for (; at < input.size() && std::isxdigit(static_cast<unsigned char>(input[at])); ++at, ++digits) {
      if (size > (UINT64_MAX >> 4)) return std::string_view::npos;
      const char c = input[at];
      size = size * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    if (digits == 0) return std::string_view::npos;
    // Extensions run to the end of the line and never hold a line break.
    at = input.find("\r\n", at);
    if (at == std::string_view::npos) return at;
    at += 2;
    if (size == 0) break;
    if (size > input.size() - at) return std::string_view::npos;
    at += static_cast<std::size_t>(size);
    if (!StartsWith(input.substr(at), "\r\n")) return std::string_view::npos;
    at += 2;
  }
  // Trailer lines up to an empty one.
  for (;;) {
    const std::size_t end = input.find("\r\n", at);
    if (end == std::string_view::npos) return end;
    if (end == at) return at + 2;
    at = end + 2;
  }
}

// Walks the input request by request as the handler saw them, each by its
// own framing.
void CheckFraming(std::string_view input, const std::vector<Seen>& seen, bool refused) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const Seen& request = seen[i];
    const Framing framing = FramingOf(request);
    FUZZ_CHECK(StartsWith(input.substr(at), request.method + " " + request.target + " "),
               "a request starts where the one before it ends");
    const std::size_t headEnd = input.find("\r\n\r\n", at);
    FUZZ_CHECK(headEnd != std::string_view::npos, "a request taken has a whole head");
    at = headEnd + 4;
    // A client that waits for "100 Continue" is answered before its body,
    // and nothing after that is read.
    if (i + 1 == seen.size()) {
      for (std::string_view e : Elements(request, "Expect")) {
        if (SameWord(e, "100-continue")) return;
      }
    }
    if (framing.chunked) {
      at = WalkChunks(input, at);
      FUZZ_CHECK(at != std::string_view::npos, "a chunked request taken has a whole chunked body");
    } else {
      FUZZ_CHECK(framing.length <= input.size() - at, "a request taken has its whole body");
      at += static_cast<std::size_t>(framing.length);
    }
  }
  if (refused || seen.empty() || at == input.size()) return;
  // Bytes are left unread only after a request that ends the connection.
  const Seen& last = seen.back();
  bool closes = last.version < 11;
  for (std::string_view token : Elements(last, "Connection")) closes = closes || SameWord(token, "close");
  FUZZ_CHECK(closes, "input is left unread only after the connection's last request");
}

std::uint64_t Hash(std::string_view s) {
  std::uint64_t h = 14695981039346656037ull;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

// Reads of uneven sizes, none larger than `largest`, as a socket delivers a
// stream it was sent in bursts.
std::vector<std::string_view> Cut(std::string_view input, std::size_t largest, std::uint64_t seed) {
  std::vector<std::string_view> pieces;
  std::uint64_t x = seed | 1;
  while (!input.empty()) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const std::size_t take = std::min<std::size_t>(input.size(), 1 + x % largest);
    pieces.push_back(input.substr(0, take));
    input.remove_prefix(take);
  }
  return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view input = fuzzing::AsText(data, size);
  // The pieces and answers come from a hash of the input, so that the seeds
  // stay plain requests and every change to them tries another split.
  const std::uint64_t seed = Hash(input);

  std::vector<Run> whole;
  for (Answering how : kAllAnswering) {
    whole.push_back(Talk(input, how, seed, {}, 0));
    CheckRun(whole.back(), how, seed);
  }
  const Run& first = whole.front();
  CheckFraming(input, first.seen,
               !first.statuses.empty() && Refusal(first.statuses.back()));
  for (const Run& other : whole) {
    FUZZ_CHECK(other.seen == first.seen, "the answer never changes which requests are read");
    FUZZ_CHECK(other.statuses.size() == first.statuses.size(), "the answer never changes how many responses");
    FUZZ_CHECK(other.conversation.closed == first.conversation.closed,
               "the answer never changes whether the connection ends");
    if (!first.statuses.empty() && Refusal(first.statuses.back())) {
      FUZZ_CHECK(other.statuses.back() == first.statuses.back(), "the answer never changes a refusal");
    }
  }

  constexpr std::array<std::size_t, 8> kLargestRead = {1, 2, 3, 7, 16, 61, 500, 4096};
  const std::size_t largest = kLargestRead[(seed >> 8) % kLargestRead.size()];
  const std::size_t sendLimit = 1 + (seed >> 16) % 997;
  const std::size_t pick = static_cast<std::size_t>((seed >> 32) % kAllAnswering.size());
  const Answering how = kAllAnswering[pick];
  const Run pieces = Talk(input, how, seed, Cut(input, largest, seed), sendLimit);
  CheckRun(pieces, how, seed);
  const Run& same = whole[pick];
  FUZZ_CHECK(pieces.seen == same.seen, "how bytes arrive never changes which requests are read");
  FUZZ_CHECK(pieces.statuses == same.statuses, "how bytes arrive never changes a status");
  FUZZ_CHECK(pieces.conversation.closed == same.conversation.closed,
             "how bytes arrive never changes whether the connection ends");
  return 0;
}
