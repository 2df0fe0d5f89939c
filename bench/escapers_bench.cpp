// Each escaper on a kilobyte with nothing to change and on one with much to
// change. "allocs/call" is the number of heap allocations per call; with
// nothing to change it shows whether the input came back without a copy.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "collections/value.h"
#include "tools/strip/content.h"
#include "tools/strip/css.h"
#include "tools/strip/js.h"
#include "tools/strip/js_context.h"
#include "tools/strip/url.h"

namespace {

using tarn::Value;
using namespace tarn::strip;

// Appends whole units until the size is reached, then cuts the excess, so the last unit may be
// partial: 38 copies of a 27-byte unit make 1026 bytes, cut to 1024. The unit must not be empty,
// or the loop would never end.
std::string repeat(std::string_view unit, std::size_t size = 1024) {
  std::string s;
  while (s.size() < size) s += unit;
  s.resize(size);
  return s;
}

// Plain words: nothing for any escaper to change.
const std::string clean = repeat("lorem ipsum dolor sit amet ");
// Holds URL delimiters such as / ? = & and #, so it is the unchanged input for the filter and the
// normalizer. The escaper gets the unreserved text below instead, which has none of them.
const std::string cleanURL = repeat("abc/def-ghi.jkl_mno~pqr?s=t&u=v#w");
const std::string cleanCSS = repeat("solid 1px red ");
const std::string unreserved = repeat("lorem-ipsum_dolor.sit~amet0");
// Markup, quotes and punctuation: much for every escaper to change.
const std::string dirty = repeat("<a href='x'>\"Q&A\" (1+2)/3; é\t{x}</a>\\");
// CSS hex escapes, where one space after the digits belongs to the escape: \31 0px reads as 10px,
// \23 fff as #fff, and \72\65\64 as red.
const std::string dirtyCSS = repeat("\\31 0px \\23 fff \\72\\65\\64 ");
const std::string script = repeat("javascript:alert(1)//");

// Times one escaper over a fixed argument list. The arguments are built by the caller before the
// loop, so their allocations are neither timed nor counted.
template <typename F>
void run(benchmark::State& state, F escaper, std::vector<Value> args) {
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    // Only the escaper call stands between the two readings, so the benchmark library's own
    // allocations stay out of the sum. The counter covers the whole program, so another thread
    // allocating meanwhile would be counted too.
    const std::uint64_t before = bench::AllocationCount();
    auto out = escaper(std::span<const Value>(args));
    allocations += bench::AllocationCount() - before;
    // Keeps the compiler from dropping a call whose result is otherwise unused.
    benchmark::DoNotOptimize(out);
  }
  // A mean over all iterations: 3000 allocations in 1000 iterations report 3, and a one-time
  // allocation in the first call shows as 0.001.
  state.counters["allocs/call"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(args.empty() ? 0 : args[0].Text().size()));
}

std::vector<Value> one(const std::string& s) { return {Value(s)}; }

// decodeCSS takes a text, not an argument list, so a lambda unpacks the first argument to fit run.
void BM_decodeCSS(benchmark::State& state, const std::string* input) {
  run(state, [](tarn::strip::Args a) { return decodeCSS(a[0].Text()); }, one(*input));
}
void BM_cssEscaper(benchmark::State& state, const std::string* input) { run(state, cssEscaper, one(*input)); }
void BM_cssValueFilter(benchmark::State& state, const std::string* input) {
  run(state, cssValueFilter, one(*input));
}
void BM_jsValEscaper(benchmark::State& state, const std::string* input) { run(state, jsValEscaper, one(*input)); }
void BM_jsStrEscaper(benchmark::State& state, const std::string* input) { run(state, jsStrEscaper, one(*input)); }
void BM_jsRegexpEscaper(benchmark::State& state, const std::string* input) {
  run(state, jsRegexpEscaper, one(*input));
}
// Calls the replacement step directly with the JS string table, so its cost can be set against the
// whole of jsStrEscaper on the same inputs.
void BM_replace(benchmark::State& state, const std::string* input) {
  run(state, [](tarn::strip::Args a) { return replace(a[0].Text(), jsStrReplacementTable); }, one(*input));
}
void BM_urlFilter(benchmark::State& state, const std::string* input) { run(state, urlFilter, one(*input)); }
void BM_urlEscaper(benchmark::State& state, const std::string* input) { run(state, urlEscaper, one(*input)); }
void BM_urlNormalizer(benchmark::State& state, const std::string* input) {
  run(state, urlNormalizer, one(*input));
}
void BM_nextJSCtx(benchmark::State& state, const std::string* input) {
  run(state, [](tarn::strip::Args a) { return nextJSCtx(a[0].Text(), jsCtxUnknown); }, one(*input));
}

// A structured value in place of a text: 32 maps, each with an integer, a string holding markup
// and a fraction from 0 to 7.75. The list is built once, before timing starts.
void BM_jsValEscaperRecord(benchmark::State& state) {
  std::vector<Value> items;
  for (int i = 0; i < 32; ++i) {
    items.push_back(Value::OfMap({{Value("id"), Value(i)}, {Value("name"), Value("<b>item</b>")},
                                  {Value("score"), Value(i * 0.25)}}));
  }
  run(state, jsValEscaper, {Value::OfList(std::move(items))});
}

}  // namespace

// The second macro argument becomes part of the reported name. The inputs are passed by address
// and read only when a benchmark runs, after the strings above have been constructed.
BENCHMARK_CAPTURE(BM_decodeCSS, unchanged, &cleanCSS);
BENCHMARK_CAPTURE(BM_decodeCSS, escapes, &dirtyCSS);
BENCHMARK_CAPTURE(BM_cssEscaper, unchanged, &cleanCSS);
// The escaper is given raw markup here, while the decoder and the value filter are given text that
// already holds CSS escapes.
BENCHMARK_CAPTURE(BM_cssEscaper, escapes, &dirty);
BENCHMARK_CAPTURE(BM_cssValueFilter, unchanged, &cleanCSS);
BENCHMARK_CAPTURE(BM_cssValueFilter, escapes, &dirtyCSS);
BENCHMARK_CAPTURE(BM_jsValEscaper, plain, &clean);
BENCHMARK_CAPTURE(BM_jsValEscaper, escapes, &dirty);
BENCHMARK(BM_jsValEscaperRecord);
BENCHMARK_CAPTURE(BM_jsStrEscaper, unchanged, &clean);
BENCHMARK_CAPTURE(BM_jsStrEscaper, escapes, &dirty);
BENCHMARK_CAPTURE(BM_jsRegexpEscaper, unchanged, &clean);
BENCHMARK_CAPTURE(BM_jsRegexpEscaper, escapes, &dirty);
BENCHMARK_CAPTURE(BM_replace, unchanged, &clean);
BENCHMARK_CAPTURE(BM_replace, escapes, &dirty);
BENCHMARK_CAPTURE(BM_urlFilter, unchanged, &cleanURL);
BENCHMARK_CAPTURE(BM_urlFilter, refused, &script);
BENCHMARK_CAPTURE(BM_urlEscaper, unchanged, &unreserved);
BENCHMARK_CAPTURE(BM_urlEscaper, escapes, &dirty);
BENCHMARK_CAPTURE(BM_urlNormalizer, unchanged, &cleanURL);
BENCHMARK_CAPTURE(BM_urlNormalizer, escapes, &dirty);
BENCHMARK_CAPTURE(BM_nextJSCtx, long_text, &clean);
