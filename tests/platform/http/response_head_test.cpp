#include <gtest/gtest.h>

#include <string>

#include "platform/http/response.h"
#include "platform/http/request.h"
#include "platform/http/response_head.h"

namespace platform::http {
namespace {

std::string HeadFor(std::string_view name, std::string_view value) {
  Response answer;
  answer.written = true;
  answer.Set(name, value);
  Request request;
  request.method = "GET";
  return PlanHead(answer, request, true, true).head;
}

// A value may carry the client's text (a redirect's location): a CR or LF
// anywhere in it, including past the first eight bytes and in a short tail,
// must become a blank, or the client could write headers of its own.
TEST(ResponseHead, LineBreaksInValuesBecomeBlanks) {
  const std::string plain = "/a-long-location/with-more-than-16-bytes";
  for (char breakByte : {'\r', '\n'}) {
    for (std::size_t at = 0; at < plain.size(); ++at) {
      std::string value = plain;
      value[at] = breakByte;
      std::string want = plain;
      want[at] = ' ';
      EXPECT_NE(HeadFor("Location", value).find("\r\nLocation: " + want + "\r\n"), std::string::npos)
          << "break " << int(breakByte) << " at " << at;
    }
  }
}

// Bytes that differ from CR or LF by one bit, or by the high bit, stay as they are.
TEST(ResponseHead, NearMissesOfLineBreaksAreKept) {
  const std::string value = std::string("abcdefgh\x0c\x0e\x0b\x09\x8d\x8a\x2d\x2a", 16) + "ijk\x8d";
  EXPECT_NE(HeadFor("X-Test", value).find("\r\nX-Test: " + value + "\r\n"), std::string::npos);
}

}  // namespace
}  // namespace platform::http
