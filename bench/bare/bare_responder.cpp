// The load benchmark's reference: the project's own HTTP server on the same
// transport, with nothing behind it but the least a file's answer costs, one
// status query of the file and a body to send. No router, handler or log line
// stands between the two, so Quillet's S1 rate as a fraction of this one's is
// the share its request path leaves to the transport.
//
//   bare_responder PORT FILE
//
// FILE should be the 1 KiB file that S1 asks for; the answer is always a
// fixed 1 KiB body, whatever was asked. QUILLET_NO_IO_URING=1 picks the plain
// transport, as it does for Quillet.
#include <cstdio>
#include <string>

#include "platform/http/server.h"
#include "platform/os/file_status.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT FILE\n", argc > 0 ? argv[0] : "bare_responder");
    return 2;
  }
  const std::string file = argv[2];
  // A missing file would turn every answer into a 404 of the same cost: a
  // wrong path is more likely a mistake in the caller than what was meant.
  if (!platform::QueryStatus(file).ok()) {
    std::fprintf(stderr, "bare_responder: no such file: %s\n", file.c_str());
    return 1;
  }
  const std::string body(1024, 'b');
  std::string error = platform::http::ListenAndServe(
      std::string(":") + argv[1],
      [&file, &body](platform::http::Response& response, const platform::http::Request&) {
        response.written = true;
        response.status = platform::QueryStatus(file).ok() ? 200 : 404;
        response.body.push_back(platform::http::BodyPiece::Text(body));
      });
  std::fprintf(stderr, "%s\n", error.c_str());
  return 1;
}
