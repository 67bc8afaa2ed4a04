#pragma once
// Tasks of the async runtime with awaitable join handles. A task that ends by an exception is a
// panic of that task: its join answers "task N panicked" (N numbers the tasks of the process from
// 1), the panic observer is told, and the rest of the program goes on.
#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "quillet/support/result.hpp"
#include "quillet/support/sync.hpp"

namespace quillet::support {

/// Told of every task that panicked, with its exception; set once at start (the
/// program's panic report). Called on the task's thread.
using PanicObserver = void (*)(std::exception_ptr error);
inline std::atomic<PanicObserver>& panic_observer() {
  static std::atomic<PanicObserver> observer{nullptr};
  return observer;
}
inline void set_panic_observer(PanicObserver observer) { panic_observer().store(observer); }

namespace detail {

inline std::uint64_t next_task_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

inline Failure task_panicked(std::uint64_t id, std::exception_ptr error) {
  if (auto observer = panic_observer().load()) observer(error);
  return Failure{"task " + std::to_string(id) + " panicked"};
}

}  // namespace detail

/// The end of one task: join it once from a coroutine, or drop it to let the task run detached.
template <class T>
class JoinHandle {
 public:
  JoinHandle(std::uint64_t id, OneshotReceiver<Result<T>> done) : m_id(id), m_done(std::move(done)) {}

  [[nodiscard]] std::uint64_t id() const { return m_id; }

  /// The task's value, or "task N panicked" when it ended by an exception.
  asio::awaitable<Result<T>> join() {
    auto got = co_await m_done.recv();
    if (!got) co_return fail("task " + std::to_string(m_id) + " panicked");
    co_return std::move(*got);
  }

 private:
  std::uint64_t m_id;
  OneshotReceiver<Result<T>> m_done;
};

/// Starts `task` on `executor`.
template <class T>
JoinHandle<T> spawn(asio::any_io_executor executor, asio::awaitable<T> task) {
  const auto id = detail::next_task_id();
  auto [tx, rx] = oneshot<Result<T>>();
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(executor, std::move(task), [id, tx = std::move(tx)](std::exception_ptr error) mutable {
      tx.send(error ? Result<void>(tl::unexpected(detail::task_panicked(id, error))) : Result<void>{});
    });
  } else {
    asio::co_spawn(executor, std::move(task), [id, tx = std::move(tx)](std::exception_ptr error, T value) mutable {
      if (error) tx.send(tl::unexpected(detail::task_panicked(id, error)));
      else tx.send(Result<T>(std::move(value)));
    });
  }
  return JoinHandle<T>(id, std::move(rx));
}

/// Runs the blocking function `f` on `pool` as a task of its own.
template <class F, class T = std::invoke_result_t<F&>>
JoinHandle<T> spawn_blocking(asio::thread_pool& pool, F f) {
  const auto id = detail::next_task_id();
  auto [tx, rx] = oneshot<Result<T>>();
  asio::post(pool, [id, f = std::move(f), tx = std::move(tx)]() mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        f();
        tx.send(Result<void>{});
      } else {
        tx.send(Result<T>(f()));
      }
    } catch (...) {
      tx.send(tl::unexpected(detail::task_panicked(id, std::current_exception())));
    }
  });
  return JoinHandle<T>(id, std::move(rx));
}

}  // namespace quillet::support
