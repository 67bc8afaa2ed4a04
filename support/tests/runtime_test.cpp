/*
 * Runs a coroutine on a runtime, hands a job to the blocking pool and waits on a promise from the
 * test thread until the coroutine reports back. One such test compares thread ids, another counts
 * how often a moved closure's text is destroyed. A short one checks that a failed result keeps its
 * text.
 */
#include "quillet/support/runtime.hpp"

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <asio/detached.hpp>

#include "quillet/support/result.hpp"

namespace {

using quillet::support::run_blocking;
using quillet::support::Runtime;

TEST(RunBlocking, RunsOnBlockingPoolAndResumesWithValue) {
  Runtime rt(2, 2);
  std::promise<std::pair<int, bool>> done;
  const auto caller = std::this_thread::get_id();
  asio::co_spawn(
      rt.executor(),
      [&]() -> asio::awaitable<void> {
        // Read before the wait, so the job compares itself with the thread that submitted it; -1
        // would mean it ran there.
        const auto outer = std::this_thread::get_id();
        int v =
            co_await run_blocking(rt.blocking_pool(), [&] { return std::this_thread::get_id() != outer ? 42 : -1; });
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

namespace {

// Counts destructions of objects that still own their text; a closure destroyed twice shows up
// as a second destruction of the same text (and as a double free under the sanitizers).
struct Owned {
  static inline std::atomic<int> live_destroyed{0};
  std::string text = std::string(64, 'x');
  Owned() = default;
  // A moved-from string has an unspecified value, so it is cleared here; otherwise the source of a
  // move could count as an owner.
  Owned(Owned&& other) noexcept : text(std::move(other.text)) { other.text.clear(); }
  ~Owned() {
    if (!text.empty()) ++live_destroyed;
  }
};

TEST(RunBlocking, AnOwningClosureIsDestroyedOnce) {
  Owned::live_destroyed = 0;
  {
    Runtime rt(2, 2);
    std::promise<std::size_t> done;
    asio::co_spawn(
        rt.executor(),
        [&]() -> asio::awaitable<void> {
          Owned owned;
          auto job = [kept = std::move(owned)] { return kept.text.size(); };
          done.set_value(co_await run_blocking(rt.blocking_pool(), std::move(job)));
        },
        asio::detached);
    EXPECT_EQ(done.get_future().get(), 64u);
  }
  // Read after the block, because set_value runs while the coroutine's locals still exist.
  EXPECT_EQ(Owned::live_destroyed.load(), 1);
}

}  // namespace
