// The readback of a fill that kept many of the portal's values: the runtime's reply read (bounded
// parse) and its kept references collected once each. Time should grow linearly with the number
// of entries (scripts/bench/run readback prints the fitted growth).
#include <string>

#include <benchmark/benchmark.h>

#include "flow/fact_refs.hpp"
#include "quillet/zirvan/contract.hpp"

namespace {

// A distinct valid reference for every entry: the case where every entry is kept.
std::string reference(std::size_t i) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string ref = "input:" + std::string(64, '0');
  for (std::size_t at = ref.size(); i != 0; i /= 16) ref[--at] = digits[i % 16];
  return ref;
}

std::string readback_reply(std::size_t entries) {
  std::string reply = R"({"ok":true,"result":{"status":"completed","readback":{"status":"ok","portal_kept":[)";
  for (std::size_t i = 0; i < entries; ++i) {
    if (i != 0) reply += ',';
    reply += R"({"fact_ref":")" + reference(i) + R"(","different":false})";
  }
  return reply + "]}}}\n";
}

void BM_CompareReadback(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  const nlohmann::json reply(*quillet::zirvan::read_reply(readback_reply(entries)));
  const nlohmann::json& readback = reply["result"]["readback"];
  for (auto _ : state) benchmark::DoNotOptimize(quillet::portal::compare_readback(readback, false));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CompareReadback)->Arg(4'000)->Arg(40'000)->Arg(160'000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_ReadbackReply(benchmark::State& state) {
  const std::string answer = readback_reply(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const auto reply = quillet::zirvan::read_reply(answer);
    const nlohmann::json value(*reply);
    benchmark::DoNotOptimize(quillet::portal::compare_readback(value["result"]["readback"], false));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadbackReply)->Arg(4'000)->Arg(40'000)->Arg(160'000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
