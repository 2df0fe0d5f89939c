// Tag stripping and the HTML escapers on inputs with nothing to change and
// with much to change. "allocs/call" counts heap allocations per call: with
// nothing to change it shows whether the input came back without a copy.
// StripTags also runs on large nested and unterminated markup at two sizes:
// equal bytes per second at both sizes show that it is linear.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "allocation_counter.h"
#include "collections/value.h"
#include "tools/strip/content.h"
#include "tools/strip/html.h"
#include "tools/strip/startup.h"
#include "tools/strip/strip_tags.h"

namespace {

using tarn::Value;
using namespace tarn::strip;

// StripTags reads the element table; the benchmark program builds only the
// tables the other escapers need.
const bool tablesBuilt = [] {
  // Runs while the program's globals are initialised, before main and so before a benchmark can
  // call StripTags. The constant exists only to trigger the call.
  BuildElementAndAttrTables();
  return true;
}();

std::string repeat(std::string_view unit, std::size_t size) {
  std::string s;
  s.reserve(size);
  while (s.size() < size) s += unit;
  s.resize(size);
  return s;
}

// The size of the small inputs; the large ones take theirs from the benchmark's argument.
constexpr std::size_t kilobyte = 1024;

const std::string plain = repeat("lorem ipsum dolor sit amet, consectetur ", kilobyte);
const std::string escapable = repeat("<a href='x'>\"Q&A\" (1+2)</a> ", kilobyte);
// Mixes what a tag stripper must tell apart: attributes in both quote styles, a comment, and
// script and textarea contents where < or a tag is only text.
const std::string page = repeat(
    "<p class=\"intro\">Some <b>bold</b> and <i>italic</i> text, a <a href='/x?y=1'>link</a>.</p>"
    "<!-- a comment --><script>if (a < b) run('</p>');</script><textarea>raw <b></textarea>\n",
    kilobyte);

// Elements are opened and never closed. A unit is 32 bytes with two tags, so 64 KiB opens 4096
// elements.
std::string nested(std::size_t size) { return repeat("<div class=\"a\"><span title='t'>x", size); }
// The quote never closes, so the attribute value runs to the end of the input.
std::string unterminatedValue(std::size_t size) { return "<a title='" + repeat("x", size); }
// Each position looks like the start of a comment's end, but the closing > never comes.
std::string unterminatedComment(std::size_t size) { return "text<!--" + repeat("-", size); }
// Each < could open a tag, yet another < follows it.
std::string lessThans(std::size_t size) { return "<b>" + repeat("<", size); }
// Near misses of the closing tag, each one letter short, so the script never ends.
std::string unclosedScript(std::size_t size) { return "<script>" + repeat("</scrip", size); }

// Times and counts one call per iteration. The input also sets the bytes reported, so it must be
// the text the call really works on, even when the lambda ignores its parameter.
template <typename F>
void run(benchmark::State& state, const std::string& input, F call) {
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = bench::AllocationCount();
    auto out = call(input);
    allocations += bench::AllocationCount() - before;
    benchmark::DoNotOptimize(out);
  }
  state.counters["allocs/call"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}

void BM_htmlReplacer(benchmark::State& state, const std::string* input) {
  run(state, *input, [](const std::string& s) { return htmlReplacer(Text(s), htmlReplacementTable, true); });
}

void BM_htmlReplacerNospace(benchmark::State& state, const std::string* input) {
  run(state, *input, [](const std::string& s) { return htmlReplacer(Text(s), htmlNospaceReplacementTable, false); });
}

// The Value is made outside the loop, so building it does not add to allocs/call. The lambda uses
// it and leaves the string to run for the byte count.
void BM_htmlEscaper(benchmark::State& state, const std::string* input) {
  const std::vector<Value> args{Value(*input)};
  run(state, *input, [&](const std::string&) { return htmlEscaper(args); });
}

// The same escaper on a value typed as HTML rather than a plain string, to measure how it treats
// content already marked as markup.
void BM_htmlEscaperOfKindHTML(benchmark::State& state) {
  const std::vector<Value> args{HTML(page)};
  run(state, page, [&](const std::string&) { return htmlEscaper(args); });
}

void BM_StripTags(benchmark::State& state, const std::string* input) {
  run(state, *input, [](const std::string& s) { return StripTags(Text(s)); });
}

// The generator is a template argument, so each shape becomes a benchmark of its own, with the
// size taken from Arg. Fixed prefixes come on top of that size, and the rate uses the real length.
template <std::string (*Make)(std::size_t)>
void BM_StripTagsLarge(benchmark::State& state) {
  const std::string input = Make(static_cast<std::size_t>(state.range(0)));
  run(state, input, [](const std::string& s) { return StripTags(Text(s)); });
}

}  // namespace

BENCHMARK_CAPTURE(BM_htmlReplacer, unchanged, &plain);
BENCHMARK_CAPTURE(BM_htmlReplacer, escapes, &escapable);
BENCHMARK_CAPTURE(BM_htmlReplacerNospace, escapes, &escapable);
BENCHMARK_CAPTURE(BM_htmlEscaper, unchanged, &plain);
BENCHMARK_CAPTURE(BM_htmlEscaper, escapes, &escapable);
BENCHMARK(BM_htmlEscaperOfKindHTML);
BENCHMARK_CAPTURE(BM_StripTags, unchanged, &plain);
BENCHMARK_CAPTURE(BM_StripTags, page, &page);
// The sizes are 65536 and 1048576 bytes, a factor of 16. Linear work takes about 16 times as long
// at the same rate; quadratic work would take 256 times as long, at a sixteenth of the rate.
BENCHMARK_TEMPLATE(BM_StripTagsLarge, nested)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK_TEMPLATE(BM_StripTagsLarge, unterminatedValue)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK_TEMPLATE(BM_StripTagsLarge, unterminatedComment)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK_TEMPLATE(BM_StripTagsLarge, lessThans)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK_TEMPLATE(BM_StripTagsLarge, unclosedScript)->Arg(64 << 10)->Arg(1 << 20);
