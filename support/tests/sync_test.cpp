/*
 * Exercises the semaphore, async mutex, oneshot channel and join handles, mostly from coroutines
 * on a runtime. The coroutines record what they saw and fulfil a promise, while the test thread
 * waits at most five seconds on its future before judging the results. The join handle test
 * installs a panic observer before its tasks start and removes it at the end.
 */
#include "quillet/support/sync.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "quillet/support/runtime.hpp"
#include "quillet/support/task.hpp"

namespace {

using namespace std::chrono_literals;
using quillet::support::AsyncMutex;
using quillet::support::Runtime;
using quillet::support::Semaphore;

// Suspends the coroutine on a timer rather than sleeping, so its thread stays free for other
// coroutines that try to get in meanwhile.
asio::awaitable<void> pause(std::chrono::milliseconds ms) {
  asio::steady_timer t(co_await asio::this_coro::executor, ms);
  co_await t.async_wait(asio::use_awaitable);
}

TEST(Semaphore, OnePermitIsHeldForTheWholeWaitAndServedInOrder) {
  Runtime rt(4, 2);
  Semaphore gate(1);
  std::mutex m;
  std::vector<int> order;
  std::atomic<int> inside{0}, most{0}, done{0};
  std::promise<void> all;
  // The test holds the permit while the five queue up one after the other, so the order in
  // which they wait is known whatever the scheduler does.
  auto held = gate.try_acquire();
  ASSERT_TRUE(held);
  for (int i = 0; i < 5; ++i) {
    asio::co_spawn(
        rt.executor(),
        [&, i]() -> asio::awaitable<void> {
          auto permit = co_await gate.acquire();
          most = std::max(most.load(), ++inside);
          {
            // Held only for the push and released before the pause: a thread mutex must not stay
            // locked across a co_await, which may resume on another thread.
            std::lock_guard l(m);
            order.push_back(i);
          }
          co_await pause(5ms);
          --inside;
          // Given back before the count goes up, so that the permit is home when the fifth
          // coroutine fulfils the promise and the test reads available().
          permit.reset();
          if (++done == 5) all.set_value();
        },
        asio::detached);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Polls until coroutine i is queued: for i = 2 the queue must reach 3 before the next one
    // starts. Nobody leaves it meanwhile, as the test still holds the permit.
    while (gate.waiting() < static_cast<std::size_t>(i) + 1 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(gate.waiting(), static_cast<std::size_t>(i + 1));
  }
  held.reset();
  ASSERT_EQ(all.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(gate.available(), 1u);
}

TEST(Semaphore, TryAcquireFailsWhileHeld) {
  Semaphore gate(1);
  auto first = gate.try_acquire();
  ASSERT_TRUE(first);
  EXPECT_FALSE(gate.try_acquire());
  first.reset();
  EXPECT_TRUE(gate.try_acquire());
}

TEST(AsyncMutex, LockHeldAcrossAwaitExcludesOthers) {
  Runtime rt(4, 2);
  AsyncMutex mutex;
  std::atomic<int> inside{0}, most{0}, done{0};
  int counter = 0;  // guarded by the async mutex only
  std::promise<void> all;
  for (int i = 0; i < 20; ++i)
    asio::co_spawn(
        rt.executor(),
        [&]() -> asio::awaitable<void> {
          auto lock = co_await mutex.lock();
          most = std::max(most.load(), ++inside);
          // The read and the write lie on either side of a suspension, so two coroutines inside
          // together could both read, say, 4 and both write 5, and the total would end below 20.
          const int seen = counter;
          co_await pause(1ms);
          counter = seen + 1;
          --inside;
          lock.reset();
          if (++done == 20) all.set_value();
        },
        asio::detached);
  ASSERT_EQ(all.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(counter, 20);
}

TEST(Oneshot, DeliversAcrossThreadsOrReportsTheDroppedSender) {
  Runtime rt(2, 1);
  auto [tx, rx] = quillet::support::oneshot<std::string>();
  auto [dropped_tx, dropped_rx] = quillet::support::oneshot<int>();
  std::promise<std::pair<std::optional<std::string>, std::optional<int>>> got;
  asio::co_spawn(
      rt.executor(),
      [&, rx = std::move(rx), drx = std::move(dropped_rx)]() mutable -> asio::awaitable<void> {
        auto value = co_await rx.recv();
        auto none = co_await drx.recv();
        got.set_value({value, none});
      },
      asio::detached);
  // The value is sent from a plain thread that is joined before going on; the receiver may or may
  // not be waiting by then, and must get the value either way.
  std::thread([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send("ready")); }).join();
  { auto gone = std::move(dropped_tx); }
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  const auto [value, none] = f.get();
  EXPECT_EQ(value, "ready");
  EXPECT_FALSE(none);

  auto [late_tx, late_rx] = quillet::support::oneshot<int>();
  { auto gone = std::move(late_rx); }
  // The other direction: send returns false once the receiver has been destroyed.
  EXPECT_FALSE(late_tx.send(1));
}

std::atomic<int> g_observed{0};

TEST(JoinHandle, JoinsValuesAndTurnsExceptionsIntoTaskPanicked) {
  g_observed = 0;
  quillet::support::set_panic_observer([](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      if (e.what() == std::string_view("disk gone") || e.what() == std::string_view("bad state")) ++g_observed;
    }
  });
  Runtime rt(2, 2);
  std::promise<std::vector<std::string>> out;
  asio::co_spawn(
      rt.executor(),
      [&]() -> asio::awaitable<void> {
        std::vector<std::string> seen;
        auto ok = quillet::support::spawn_blocking(rt.blocking_pool(), [] { return 7; });
        auto bad = quillet::support::spawn_blocking(rt.blocking_pool(),
                                                    []() -> int { throw std::runtime_error("disk gone"); });
        auto coro = quillet::support::spawn(rt.executor(), []() -> asio::awaitable<int> { co_return 8; }());
        auto coro_bad = quillet::support::spawn(rt.executor(), []() -> asio::awaitable<void> {
          // The unreachable co_return below makes this lambda a coroutine, so the throw happens
          // when the task runs and not while the argument for spawn is being built.
          throw std::logic_error("bad state");
          co_return;
        }());
        const auto bad_id = bad.id(), coro_bad_id = coro_bad.id();
        seen.push_back(std::to_string((co_await ok.join()).value()));
        auto b = co_await bad.join();
        seen.push_back(b ? "?" : b.error().text + "|" + std::to_string(bad_id));
        seen.push_back(std::to_string((co_await coro.join()).value()));
        auto c = co_await coro_bad.join();
        seen.push_back(c ? "?" : c.error().text + "|" + std::to_string(coro_bad_id));
        out.set_value(seen);
      },
      asio::detached);
  auto f = out.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  const auto seen = f.get();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], "7");
  // Splits text such as "task 3 panicked|3" at the bar and rebuilds the message from the id. Had
  // the join succeeded, the entry would be "?", which has no bar and fails the comparison.
  const auto bar = seen[1].find('|');
  EXPECT_EQ(seen[1].substr(0, bar), "task " + seen[1].substr(bar + 1) + " panicked");
  EXPECT_EQ(seen[2], "8");
  const auto bar2 = seen[3].find('|');
  EXPECT_EQ(seen[3].substr(0, bar2), "task " + seen[3].substr(bar2 + 1) + " panicked");
  EXPECT_EQ(g_observed.load(), 2);
  quillet::support::set_panic_observer(nullptr);
}

}  // namespace
