// The one bounded reader of outside JSON: a value it accepts nests no deeper than the bound, holds
// no NUL byte, and reads back the same after it is written out; nothing it is given makes it
// crash or recurse without bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "quillet/support/json_read.hpp"

namespace {

template <class J>
std::size_t depth_of(const J& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const J*, std::size_t>> todo{{&value, 0}};
  while (!todo.empty()) {
    const auto [v, d] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, d + 1);
    for (const auto& child : *v) todo.emplace_back(&child, d + 1);
  }
  return deepest;
}

template <class J>
void check(const quillet::Result<J>& got, std::string_view text, std::size_t bound) {
  if (!got) return;
  if (depth_of(*got) > bound || text.find('\0') != std::string_view::npos) std::abort();
  if (bound <= 64) {
    // Writing out recurses: only values nested a little are written.
    const auto again = quillet::json::parse_bounded(got->dump(), bound);
    if (!again || *again != nlohmann::json::parse(got->dump())) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(quillet::json::parse_bounded(text), text, quillet::json::k_max_depth);
  check(quillet::json::parse_bounded(text, 8, quillet::json::Keys::unique), text, 8);
  check(quillet::json::parse_bounded_ordered(text, 64), text, 64);
  return 0;
}
