#include <benchmark/benchmark.h>

#include "tools/strip/startup.h"

int main(int argc, char** argv) {
  // The escapers read tables that the library's start-up builds.
  tarn::strip::BuildValueCapabilities();
  tarn::strip::BuildJSTables();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
