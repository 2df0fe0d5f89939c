// The context machine's transitions from any context over any text: each
// step consumes no more than it was given, and the walk always reaches the
// end of the text.
#include "fuzz_check.h"
#include "startup/library_startup.h"
#include "tools/strip/transition.h"

using namespace tarn::strip;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarn::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size < 3) return 0;
  // The first three bytes pick the context the walk starts in, so every
  // state is reached directly and not only through the markup before it.
  context c;
  c.state = static_cast<state>(data[0] % (stateCount - 1));  // stateError only by a walk
  c.delim = static_cast<delim>(data[1] & 3);
  c.urlPart = static_cast<urlPart>((data[1] >> 2) % 3);
  c.jsCtx = static_cast<jsCtx>((data[1] >> 4) % 3);
  c.attr = static_cast<attr>(data[2] & 3);
  c.element = static_cast<element>((data[2] >> 2) % 5);
  std::string_view s = fuzzing::AsText(data + 3, size - 3);

  // A chain of steps that consume nothing is short; this bound is far above
  // any such chain and still catches a walk that never ends.
  std::size_t budget = 16 * (s.size() + 1);
  while (!s.empty()) {
    FUZZ_CHECK(budget-- > 0, "the walk ends");
    FUZZ_CHECK(c.state < stateCount, "a valid state");
    transitionResult r = transitionFunc[c.state](c, s);
    FUZZ_CHECK(r.consumed <= s.size(), "a transition never consumes more than it was given");
    FUZZ_CHECK(r.consumed > 0 || !(r.c == c), "a step that consumes nothing changes the context");
    FUZZ_CHECK((r.c.state == stateError) == (r.c.err != nullptr), "an error context carries its error");
    s.remove_prefix(r.consumed);
    c = r.c;
  }
  return 0;
}
