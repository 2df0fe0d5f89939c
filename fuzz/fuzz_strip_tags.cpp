// Tag stripping on hostile HTML: never more bytes out than in, and a result
// that borrows its bytes borrows them from the input.
#include "fuzz_check.h"
#include "startup/library_startup.h"
#include "tools/strip/strip_tags.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarn::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view html = fuzzing::AsText(data, size);
  tarn::strip::Text out = tarn::strip::StripTags(tarn::strip::Text(html));
  FUZZ_CHECK(out.size() <= html.size(), "StripTags never returns more bytes than it was given");
  if (!out.owns() && !out.empty()) {
    FUZZ_CHECK(out.view().data() >= html.data() &&
                   out.view().data() + out.size() <= html.data() + html.size(),
               "a borrowed result is a run of the input");
  }
  return 0;
}
