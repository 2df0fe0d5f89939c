// Content sniffing: any bytes give a type, and only the first 512 count.
#include <string>

#include "fuzz_check.h"
#include "platform/media/sniff.h"

using platform::media::kSniffLength;
using platform::media::SniffContentType;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view bytes = fuzzing::AsText(data, size);
  std::string_view type = SniffContentType(bytes);
  FUZZ_CHECK(!type.empty(), "always a type");
  FUZZ_CHECK(type.find('/') != std::string_view::npos, "a type has a slash");
  for (char c : type) {
    // Where char is signed, bytes from 0x80 up would be negative; the cast makes the range check
    // see them as 128 to 255.
    auto u = static_cast<unsigned char>(c);
    FUZZ_CHECK(u >= 0x20 && u < 0x7F, "a type is printable ASCII (it becomes a header)");
  }
  // At or below the limit the prefix is the whole input, so comparing would prove nothing about
  // later bytes.
  if (size > kSniffLength) {
    FUZZ_CHECK(SniffContentType(bytes.substr(0, kSniffLength)) == type, "bytes past 512 are ignored");
  }
  return 0;
}
