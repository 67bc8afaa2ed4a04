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

namespace detail {
template <class F>
asio::awaitable<std::invoke_result_t<F&>> invoke_on_executor(F f) {
  co_return f();
}
}  // namespace detail

// g++ 12 and closures in coroutines (the one place this is written down; code that works around
// it says "g++ 12: see runtime.hpp"). g++ 12 destroys some temporaries of a coroutine twice:
// - a value passed by value to a coroutine inside a co_await expression, closures and braced
//   temporaries (`co_await f(Request{...})`) alike, and the init-captures of a lambda written
//   inside the co_await expression itself;
// - the captures of a lambda coroutine given to co_spawn;
// - a closure moved on from one coroutine's parameters into a second coroutine's parameters.
// A second destruction is harmless for what is trivially destructible (references, pointers,
// numbers) and a double free for anything that owns memory. So:
// - inside a co_await expression, closures capture only by reference or trivially;
// - an owning value is made in a statement of its own and moved in:
//   `auto job = [s = std::move(s)] {...}; co_await run_blocking(pool, std::move(job));`, or
//   `auto task = make_task(std::move(request)); co_await std::move(task);`;
// - a closure that arrived as a coroutine's parameter is handed on by reference (`[&work]`);
// - an asio initiation that owns state is a named function object, not a lambda coroutine.

/// Runs `f` on the blocking pool; the awaiting coroutine resumes on its own executor.
/// (`co_await asio::post(pool)` would not move the coroutine, hence the co_spawn.)
/// Deliberately not a coroutine itself (g++ 12: see above): the closure is taken by reference
/// and moved exactly once, into the frame of a plain coroutine function made outside any co_await.
template <class F>
asio::awaitable<std::invoke_result_t<std::decay_t<F>&>> run_blocking(asio::thread_pool& pool, F&& f) {
  return asio::co_spawn(pool, detail::invoke_on_executor(std::decay_t<F>(std::forward<F>(f))), asio::use_awaitable);
}

}  // namespace quillet::support
