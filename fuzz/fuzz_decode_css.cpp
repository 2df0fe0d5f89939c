// CSS escape decoding: the decoded text is never longer than its input, and
// a text without a backslash comes back as itself.
#include "fuzz_check.h"
#include "startup/library_startup.h"
#include "tools/strip/css.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarn::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view css = fuzzing::AsText(data, size);
  tarn::strip::Text out = tarn::strip::decodeCSS(tarn::strip::Text(css));
  FUZZ_CHECK(out.size() <= css.size(), "decoding never lengthens the text");
  if (css.find('\\') == std::string_view::npos) {
    FUZZ_CHECK(!out.owns() && out.view().data() == css.data() && out.size() == css.size(),
               "a text without escapes is returned as itself");
  }
  return 0;
}
