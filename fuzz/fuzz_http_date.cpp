// HTTP dates: any text is read without fault, and a date that is read comes
// back unchanged when written and read again.
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "platform/http/http_date.h"

using namespace platform::http;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  constexpr std::int64_t kYear0 = -62167219200;      // 0000-01-01T00:00:00Z
  constexpr std::int64_t kYear10000 = 253402300800;  // 10000-01-01T00:00:00Z
  std::string_view text = fuzzing::AsText(data, size);
  if (auto seconds = ParseHttpDate(text)) {
    FUZZ_CHECK(*seconds >= kYear0 && *seconds <= kYear10000, "a read date has a four-digit year");
    // (A leap second at the very end of 9999 reads as the first second of
    // 10000, which has no four-digit form.)
    if (*seconds < kYear10000) {
      std::string written = FormatHttpDate(*seconds);
      auto again = ParseHttpDate(written);
      FUZZ_CHECK(again && *again == *seconds, "a parsed date survives writing and reading");
    }
  }

  // The same bytes as a number of seconds: any value can be written, and the
  // ones in four-digit years read back.
  if (size >= 8) {
    std::int64_t seconds;
    std::memcpy(&seconds, data, 8);
    std::string written = FormatHttpDate(seconds);
    FUZZ_CHECK(written.size() >= 29, "a written date is whole");
    if (seconds >= kYear0 && seconds < kYear10000) {
      auto back = ParseHttpDate(written);
      FUZZ_CHECK(back && *back == seconds, "a written date reads back");
    }
  }
  return 0;
}
