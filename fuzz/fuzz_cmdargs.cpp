// The command-line model on arbitrary argument lists (NUL-separated in the
// input): the list is kept as given and every word given can be asked for.
#include <string>
#include <vector>

#include "context/cmdargs.h"
#include "fuzz_check.h"

using tarn::context::NewCmdArgsFrom;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view text = fuzzing::AsText(data, size);
  std::vector<std::string> args;
  if (!text.empty()) {
    std::size_t start = 0;
    for (;;) {
      std::size_t nul = text.find('\0', start);
      args.emplace_back(text.substr(start, nul - start));
      if (nul == std::string_view::npos) break;
      start = nul + 1;
    }
  }

  auto model = NewCmdArgsFrom(args);
  if (args.empty()) {
    FUZZ_CHECK(model.ProgramPath.empty() && model.ArgsList.empty(), "nothing from nothing");
    return 0;
  }
  FUZZ_CHECK(model.ProgramPath == args[0], "the program path is the first argument");
  FUZZ_CHECK(model.ArgsList == std::vector<std::string>(args.begin() + 1, args.end()),
             "the argument list is kept as given");
  FUZZ_CHECK(model.IsEmpty() == (args.size() == 1), "empty only without arguments");
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!a.empty()) FUZZ_CHECK(model.HasArg(a), "every word given can be found");
    (void)model.GetArg(a);
    // An option followed by a plain word has that word as its value, when it
    // is the option's first appearance.
    if (a.size() > 0 && a[0] == '-' && i + 1 < args.size()) {
      const std::string& next = args[i + 1];
      bool first = true;
      for (std::size_t j = 1; j < i; ++j) first = first && args[j] != a;
      if (first && !next.empty() && next[0] != '-') {
        FUZZ_CHECK(model.GetArg(a) == next, "an option's value is the word after it");
      }
    }
  }
  return 0;
}
