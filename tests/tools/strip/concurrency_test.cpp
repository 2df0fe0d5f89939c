// After start-up the escapers share only read-only tables, so many threads may
// run them at once. Run under the thread or address sanitizer this also checks
// that nothing is written behind the callers' backs.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "tools/strip/args.h"
#include "tools/strip/css.h"
#include "tools/strip/js.h"
#include "tools/strip/js_context.h"
#include "tools/strip/url.h"

namespace tarn::strip {
namespace {

using testing::args;

TEST(Escapers, SafeFromManyThreadsAtOnce) {
  using escaper = std::function<std::string()>;
  const std::vector<Value> text = args("a'b<c>/d e&f\u2028é:x", 42);
  const std::vector<Value> value{Value::OfMap({{Value("k"), Value::OfList({Value(1.5), Value("</x>")})}})};
  const std::vector<escaper> escapers{
      [&] { return cssEscaper(text).str(); },
      [&] { return cssValueFilter(text).str(); },
      [&] { return decodeCSS(R"(\41 b\\c)").str(); },
      [&] { return jsValEscaper(value).str(); },
      [&] { return jsValEscaper(text).str(); },
      [&] { return jsStrEscaper(text).str(); },
      [&] { return jsRegexpEscaper(text).str(); },
      [&] { return std::to_string(nextJSCtx("x = return", jsCtxUnknown)); },
      [&] { return urlFilter(text).str(); },
      [&] { return urlEscaper(text).str(); },
      [&] { return urlNormalizer(text).str(); },
  };
  std::vector<std::string> want;
  for (const auto& e : escapers) want.push_back(e());

  std::vector<std::vector<std::string>> got(8);
  std::vector<std::thread> threads;
  for (auto& results : got) {
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        for (const auto& e : escapers) results.push_back(e());
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& results : got) {
    ASSERT_EQ(results.size(), 200 * escapers.size());
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], want[i % escapers.size()]);
  }
}

}  // namespace
}  // namespace tarn::strip
