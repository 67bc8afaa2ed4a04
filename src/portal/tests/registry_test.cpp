/*
 * Checks where the runtime is looked for and how a run waits for the clean-up started before it.
 * The path is worked out from the executable's own path. The clean-up is a blocking job on a
 * thread pool whose handle sits in a slot of the registry; the first run takes the handle out and
 * waits, and later runs find nothing to wait for.
 */
#include "quillet/portal/registry.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <future>

namespace {

using namespace quillet::portal;
namespace fs = std::filesystem;

TEST(RuntimePath, BesideTheExecutableOrMissing) {
  struct Case {
    const char* executable;
    const char* expected;  // nullptr: the runtime counts as missing
  };
  // Only an absolute path with a file name gives a result, formed by replacing that name. A bare
  // name, a relative path, an empty path and the root alone all count as missing.
  for (const Case& c : {Case{"/opt/quillet/quillet-desktop", "/opt/quillet/zirvan-runtime"},
                        Case{"/quillet-desktop", "/zirvan-runtime"}, Case{"", nullptr},
                        Case{"quillet-desktop", nullptr}, Case{"bin/quillet-desktop", nullptr}, Case{"/", nullptr}}) {
    SCOPED_TRACE(c.executable);
    auto got = runtime_path_beside(c.executable);
    if (!c.expected) {
      EXPECT_FALSE(got) << *got;
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, fs::path(c.expected));
    }
  }
}

TEST(CleanupSlot, FirstRunWaitsForTheJobAndLaterRunsFindTheSlotEmpty) {
  // One worker is enough: the job holds it until `release` is set.
  asio::thread_pool pool(1);
  std::promise<void> release;
  // A shared_future can be copied, so the job's lambda can carry its own copy.
  std::shared_future<void> released = release.get_future().share();
  PortalRegistry registry(std::make_shared<PortalConfig>(), nullptr);
  registry.cleanup_task.put(start_blocking_job(pool, [released] { released.wait(); }));

  asio::io_context io;
  std::atomic<int> first_done{0};
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await wait_for_startup_cleanup(registry);
        first_done = 1;
      },
      asio::detached);
  io.run_for(std::chrono::milliseconds(50));
  EXPECT_EQ(first_done, 0) << "the first run went on before the clean-up ended";
  // The handle leaves the slot before the wait ends, so a second taker gets nothing even while the
  // job still runs.
  EXPECT_FALSE(registry.cleanup_task.take()) << "the first run leaves the slot empty";

  release.set_value();
  // An io_context that has stopped returns at once from its run functions until it is restarted.
  io.restart();
  io.run_for(std::chrono::seconds(5));
  EXPECT_EQ(first_done, 1);

  // A later run does not wait at all.
  bool second_done = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await wait_for_startup_cleanup(registry);
        second_done = true;
      },
      asio::detached);
  io.restart();
  // With no time limit here, a second run that waited for something that never comes would hang
  // the test.
  io.run();
  EXPECT_TRUE(second_done);
  pool.join();
}

TEST(CleanupSlot, AJobThatThrowsStillFinishes) {
  asio::thread_pool pool(1);
  // The exception stays within the job: wait_blocking() returns without throwing it, and the job
  // counts as finished, so no waiter is left hanging.
  JobHandle job = start_blocking_job(pool, [] { throw std::runtime_error("boom"); });
  job.wait_blocking();
  EXPECT_TRUE(job.finished());
  // Awaiting an already finished job resumes at once.
  asio::io_context io;
  bool resumed = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await job.wait();
        resumed = true;
      },
      asio::detached);
  io.run();
  EXPECT_TRUE(resumed);
  pool.join();
}

}  // namespace
