// Reading colour strings: the theme parses a token's string every time a colour is resolved.
#include "Design/CVPrototype.h"

#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

namespace {

// Both forms, as the vocabulary writes them.
constexpr std::array<std::string_view, 6> tokens = {"#2e72e8", "rgba(46,114,232,0.10)", "#f8f8f6",
                                                    "rgba(255,255,255,0.08)", "#0e0f12", "rgba(20,20,19,0.62)"};

void BM_Rgba(benchmark::State &state) {
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(corvane::CVPrototype::rgba(tokens[i++ % tokens.size()]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Rgba);

} // namespace
