#include "quillet/support/runtime.hpp"

#include <future>
#include <thread>

#include <asio/detached.hpp>
#include <gtest/gtest.h>

#include "quillet/support/result.hpp"

namespace {

using quillet::support::Runtime;
using quillet::support::run_blocking;

TEST(RunBlocking, RunsOnBlockingPoolAndResumesWithValue) {
  Runtime rt(2, 2);
  std::promise<std::pair<int, bool>> done;
  const auto caller = std::this_thread::get_id();
  asio::co_spawn(
      rt.executor(),
      [&]() -> asio::awaitable<void> {
        const auto outer = std::this_thread::get_id();
        int v = co_await run_blocking(rt.blocking_pool(), [&] {
          return std::this_thread::get_id() != outer ? 42 : -1;
        });
        done.set_value({v, outer != caller});
      },
      asio::detached);
  auto [value, off_caller] = done.get_future().get();
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(off_caller);
}

TEST(Result, FailureCarriesText) {
  quillet::Result<int> r = quillet::fail("refusing symlink: /tmp/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "refusing symlink: /tmp/x");
}

}  // namespace
