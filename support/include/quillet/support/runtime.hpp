#pragma once
// The asynchronous runtime: coroutines on a small worker pool, and a separate pool for blocking
// work (files, dialogs, sealing, system tools). Both pools live for the life of the process.
#include <cstddef>
#include <thread>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace quillet::support {

class Runtime {
 public:
  /// Starts `workers` coroutine threads and `blocking` blocking-pool threads. Callable from any thread.
  explicit Runtime(std::size_t workers = default_workers(), std::size_t blocking = 16)
      : m_workers(workers), m_blocking(blocking) {}
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime() { join(); }

  /// Executor on which command coroutines run.
  [[nodiscard]] asio::any_io_executor executor() { return m_workers.get_executor(); }
  /// Pool for blocking work; reach it from a coroutine with run_blocking().
  [[nodiscard]] asio::thread_pool& blocking_pool() { return m_blocking; }

  /// Stops accepting work and waits for both pools to drain.
  void join() {
    m_workers.join();
    m_blocking.join();
  }

  static std::size_t default_workers() {
    const auto n = std::thread::hardware_concurrency();
    return n < 2 ? 2 : (n > 4 ? 4 : n);
  }

 private:
  asio::thread_pool m_workers;
  asio::thread_pool m_blocking;
};

/// Runs `f` on the blocking pool; the awaiting coroutine resumes on its own executor.
/// (`co_await asio::post(pool)` would not move the coroutine, hence the co_spawn.)
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(asio::thread_pool& pool, F f) {
  co_return co_await asio::co_spawn(
      pool, [f = std::move(f)]() mutable -> asio::awaitable<std::invoke_result_t<F&>> { co_return f(); },
      asio::use_awaitable);
}

}  // namespace quillet::support
