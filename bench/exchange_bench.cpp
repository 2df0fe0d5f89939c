// One request through the program's request path with no socket: the bytes a
// client sends go into the exchange, the router and the handler answer from a
// fixture folder, and the response's batches are gathered as a transport would
// take them. What is left of a request's cost once the kernel's share is
// taken away; "allocs/req" counts heap allocations per request, which should
// stay at none once the loop's pools are warm. Log lines go out in batches, as
// from an event loop under load, to nowhere.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "allocation_counter.h"
#include "main/handler.h"
#include <boost/asio/io_context.hpp>

#include "platform/http/exchange.h"
#include "platform/net/loop.h"
#include "platform/router/router.h"

namespace {

namespace fs = std::filesystem;
using platform::http::Exchange;
using platform::http::OutgoingResponse;

struct Site {
  fs::path root = fs::temp_directory_path() / "quillet-bench-site";
  platform::router::Router router;

  Site() {
    fs::create_directories(root / "docs");
    std::ofstream(root / "f1k.bin", std::ios::binary) << std::string(1024, 'x');
    std::ofstream(root / "docs" / "index.html", std::ios::binary) << std::string(1200, 'd');
    std::ofstream(root / "f100k.bin", std::ios::binary) << std::string(100 * 1024, 'y');
    router.Handle("/", [workingPath = root.string()](platform::http::Response& w,
                                                     const platform::http::Request& r) {
      quillet::handler(workingPath, w, r);
    });
  }
  ~Site() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

Site& TheSite() {
  static Site site;
  return site;
}

void Exchanges(benchmark::State& state, const std::string& request) {
  Site& site = TheSite();
  const platform::http::Handler handler = site.router.AsHandler();
  boost::asio::io_context io(1);
  platform::net::Loop loop(io, platform::net::TimeLimits{}, false, [](std::string_view) {});
  platform::http::ExchangePool pool;
  Exchange exchange(handler, pool, loop);
  std::size_t bytes = 0;
  std::uint64_t allocations = 0;
  int lines = 0;
  for (auto _ : state) {
    if (++lines % 64 == 0) loop.BeforeSends();
    std::uint64_t before = bench::AllocationCount();
    Exchange::Action action = exchange.Take(request);
    if (action != Exchange::Action::Respond) state.SkipWithError("no response");
    OutgoingResponse& out = exchange.Outgoing();
    while (out.Gather() == OutgoingResponse::Next::Send) {
      std::size_t n = 0;
      for (const auto& b : out.Buffers()) n += b.size();
      bytes += n;
      out.Sent(n);
    }
    exchange.ResponseSent();
    allocations += bench::AllocationCount() - before;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["allocs/req"] = benchmark::Counter(static_cast<double>(allocations),
                                                    benchmark::Counter::kAvgIterations);
}

const std::string kHost = " HTTP/1.1\r\nHost: 127.0.0.1:8901\r\nUser-Agent: bench\r\n\r\n";

void BM_Exchange_File1k(benchmark::State& s) { Exchanges(s, "GET /f1k.bin" + kHost); }
void BM_Exchange_FolderIndex(benchmark::State& s) { Exchanges(s, "GET /docs/" + kHost); }
void BM_Exchange_Missing(benchmark::State& s) { Exchanges(s, "GET /missing.bin" + kHost); }
void BM_Exchange_File100k(benchmark::State& s) { Exchanges(s, "GET /f100k.bin" + kHost); }
void BM_Exchange_Range(benchmark::State& s) {
  Exchanges(s, "GET /f100k.bin HTTP/1.1\r\nHost: 127.0.0.1:8901\r\nRange: bytes=0-99\r\n\r\n");
}

BENCHMARK(BM_Exchange_File1k);
BENCHMARK(BM_Exchange_FolderIndex);
BENCHMARK(BM_Exchange_Missing);
BENCHMARK(BM_Exchange_File100k);
BENCHMARK(BM_Exchange_Range);

}  // namespace
