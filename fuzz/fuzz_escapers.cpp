// Every escaper of the registry on hostile values, plain and typed, and the
// registry's promise about redundant pairs: for a -> b, b changes nothing in
// what a produced.
#include <string>
#include <vector>

#include "collections/value.h"
#include "fuzz_check.h"
#include "startup/library_startup.h"
#include "tools/strip/content.h"
#include "tools/strip/registry.h"

using namespace tarn::strip;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarn::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the argument list: a plain text, a text of one of
  // the content kinds, or two values (formatted together), one of them deep.
  std::string text(fuzzing::AsText(data + 1, size - 1));
  std::vector<tarn::Value> args;
  switch (data[0] % 9) {
    case 0: args.emplace_back(CSS(text)); break;
    case 1: args.emplace_back(HTML(text)); break;
    case 2: args.emplace_back(HTMLAttr(text)); break;
    case 3: args.emplace_back(JS(text)); break;
    case 4: args.emplace_back(JSStr(text)); break;
    case 5: args.emplace_back(URL(text)); break;
    case 6: {
      // The second value nests eight levels for each byte of the input, so a
      // short input already passes the depth at which the default form is cut.
      args.emplace_back(text.substr(0, text.size() / 2));
      tarn::Value nested(static_cast<long long>(text.size()));
      for (std::size_t level = 0; level < 8 * text.size(); ++level) nested = tarn::Value::OfList({nested});
      args.push_back(std::move(nested));
      break;
    }
    default: args.emplace_back(text); break;
  }

  FUZZ_CHECK(funcMap != nullptr && redundantFuncs != nullptr, "the registry is built at start-up");
  for (const auto& [name, escaper] : *funcMap) {
    Text out = escaper(Args(args));
    (void)out.view();
  }
  for (const auto& [first, followers] : *redundantFuncs) {
    std::string once = funcMap->at(first)(Args(args)).str();
    const tarn::Value asValue(once);
    for (const auto& [second, yes] : followers) {
      Text twice = funcMap->at(second)(Args(&asValue, 1));
      FUZZ_CHECK(twice.view() == once, "a redundant escaper changes nothing after its partner");
    }
  }
  return 0;
}
