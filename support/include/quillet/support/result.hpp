#pragma once
// Errors are values: every fallible operation returns Result<T>; the failure text is the exact
// text the interface receives.
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace quillet {

struct Failure {
  std::string text;
  friend bool operator==(const Failure&, const Failure&) = default;
};

template <typename T = void>
using Result = tl::expected<T, Failure>;

inline tl::unexpected<Failure> fail(std::string text) { return tl::make_unexpected(Failure{std::move(text)}); }

}  // namespace quillet
