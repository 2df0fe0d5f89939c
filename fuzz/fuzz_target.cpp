// Request targets: parsing never fails on its own escapes, and escaping a
// decoded path or element gives a target that decodes to the same bytes.
#include <string>

#include "fuzz_check.h"
#include "platform/http/url.h"

using namespace platform::http;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the method, so that CONNECT's own target form is
  // reached as well.
  std::string_view method = (data[0] & 1) ? "CONNECT" : "GET";
  std::string_view target = fuzzing::AsText(data + 1, size - 1);

  ParsedTarget t = ParseTarget(method, target);
  if (t.ok) {
    FUZZ_CHECK(t.error.empty(), "a parsed target has no error");
    for (char c : target) {
      auto u = static_cast<unsigned char>(c);
      FUZZ_CHECK(u > 0x20 && u != 0x7F, "no control byte or blank gets through");
    }
    if (t.form == TargetForm::Origin || t.form == TargetForm::Absolute) {
      FUZZ_CHECK(t.path.size() <= t.rawPath.size(), "decoding never grows the path");
      FUZZ_CHECK(t.hasQuery || t.rawQuery.empty(), "a query needs its question mark");
    }
  } else {
    FUZZ_CHECK(!t.error.empty(), "a refusal says why");
  }

  // Any bytes at all as a decoded path.
  std::string decoded = "/" + std::string(target);
  std::string escaped = EscapePath(decoded);
  ParsedTarget back = ParseTarget("GET", escaped);
  FUZZ_CHECK(back.ok && back.path == decoded && !back.hasQuery, "escaped path round trip");

  std::string segment = EscapePathSegment(target);
  FUZZ_CHECK(segment.find('/') == std::string::npos, "an escaped element holds no slash");
  back = ParseTarget("GET", "/" + segment);
  FUZZ_CHECK(back.ok && back.path == "/" + std::string(target), "escaped element round trip");

  std::string ascii = EscapeNonAscii(target);
  for (char c : ascii) FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80, "only ASCII left");
  return 0;
}
