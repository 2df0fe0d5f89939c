// The router's path cleaning, and the redirect it leads to: the clean form is
// a fixed point with no "." or ".." element, and the Location sent for it
// leads back to exactly that path (no redirect loop, no other host).
#include <string>

#include "fuzz_check.h"
#include "platform/http/url.h"
#include "platform/router/clean_path.h"

using namespace platform::router;
using platform::http::ParsedTarget;
using platform::http::ParseTarget;
using platform::http::RedirectLocation;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view path = fuzzing::AsText(data, size);
  std::string clean = CleanPath(path);

  FUZZ_CHECK(!clean.empty() && clean[0] == '/', "clean path starts with /");
  FUZZ_CHECK(CleanPath(clean) == clean, "cleaning is idempotent");
  FUZZ_CHECK(clean.find("//") == std::string::npos, "no empty element");
  std::size_t start = 1;
  for (std::size_t i = 1; i <= clean.size(); ++i) {
    if (i < clean.size() && clean[i] != '/') continue;
    std::string_view elem(clean.data() + start, i - start);
    FUZZ_CHECK(elem != "." && elem != "..", "no dot element");
    start = i + 1;
  }
  if (!path.empty() && path.back() == '/') FUZZ_CHECK(clean.back() == '/', "a trailing slash stays");

  std::string location = RedirectLocation(clean, false, {});
  FUZZ_CHECK(!(location.size() >= 2 && (location[1] == '/' || location[1] == '\\')),
             "a redirect never names another host");
  ParsedTarget back = ParseTarget("GET", location);
  FUZZ_CHECK(back.ok, "the redirect location is a valid target");
  FUZZ_CHECK(back.path == clean, "the redirect location leads to the clean path");
  FUZZ_CHECK(!back.hasQuery, "no query appears from nowhere");
  return 0;
}
