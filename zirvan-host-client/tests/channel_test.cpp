/*
 * Checks that a channel delivers in order, closes once its last sender is gone, keeps its values
 * while being watched and refuses a send without a receiver.
 */
#include "quillet/zirvan/channel.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <thread>

#include "quillet/support/runtime.hpp"

namespace {

using namespace quillet::zirvan;

TEST(Channel, KeepsOrderAndClosesWithTheLastSender) {
  quillet::support::Runtime rt(2, 1);
  auto [tx, rx] = channel<int>();
  // Keeps the channel open after the producer's sender has died with its thread.
  std::optional<ChannelSender<int>> second(tx);
  std::thread producer([tx = std::move(tx)] {
    for (int i = 0; i < 100; ++i) tx.send(i);
  });
  producer.join();
  auto collect = [](ChannelReceiver<int>& r) -> asio::awaitable<std::vector<int>> {
    std::vector<int> got;
    while (auto v = co_await r.recv()) got.push_back(*v);
    co_return got;
  };
  auto future = asio::co_spawn(rt.executor(), collect(rx), asio::use_future);
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);  // a sender is left
  // With the last sender gone, recv() yields nothing, which ends the loop in collect and makes the
  // future ready.
  second.reset();
  const auto got = future.get();
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
  EXPECT_TRUE(rx.try_take().closed);
}

TEST(Channel, WatchingTakesNothing) {
  auto [tx, rx] = channel<int>();
  auto waker = std::make_shared<Waker>();
  // Registering a waker must not consume: the 7 sent meanwhile is still there for try_take().
  rx.watch(waker);
  tx.send(7);
  rx.unwatch();
  const auto taken = rx.try_take();
  ASSERT_TRUE(taken.value.has_value());
  EXPECT_EQ(*taken.value, 7);
  EXPECT_FALSE(taken.closed);
}

TEST(Channel, SendAfterTheReceiverIsGoneFails) {
  auto [tx, rx] = channel<int>();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(1));
}

}  // namespace
