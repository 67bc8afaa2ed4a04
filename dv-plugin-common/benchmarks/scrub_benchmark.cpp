// Scrubbing time against text length: it should grow linearly, whatever the text holds.
#include <string>

#include <benchmark/benchmark.h>

#include "quillet/common/scrub.hpp"

namespace {

std::string sample(std::size_t size) {
  const std::string line =
      "request failed: Authorization: Bearer eyJhbGciOi.eyJzdWIiOjF9.c2ln for ann@example.com at "
      "/home/ann/cases/x.pdf token=abc ";
  std::string out;
  while (out.size() < size) out += line;
  out.resize(size);
  return out;
}

void BM_ScrubPass(benchmark::State& state) {
  const std::string text = sample(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(quillet::common::scrub_pass(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ScrubPass)->Range(1 << 10, 1 << 20);

void BM_ScrubPathological(benchmark::State& state) {
  // Long runs of near-matches: a backtracking engine would take far longer per byte here.
  const std::string text(static_cast<std::size_t>(state.range(0)), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(quillet::common::scrub_pass(text + "@"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ScrubPathological)->Range(1 << 10, 1 << 20);

void BM_PanicReport(benchmark::State& state) {
  const std::string text = sample(64 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(quillet::common::scrub(text));
}
BENCHMARK(BM_PanicReport);

}  // namespace

BENCHMARK_MAIN();
