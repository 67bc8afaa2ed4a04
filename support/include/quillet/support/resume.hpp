#pragma once
// Resuming a parked coroutine on its own executor. A coroutine that waits for news from somewhere
// else (another coroutine, the blocking pool, an I/O thread) parks by handing its completion
// handler to `async_initiate`; whoever brings the news later calls the resumer made here, from any
// thread. The handler is posted, never run inline: the caller may hold a lock, and the coroutine
// must go on on the executor it came from, not on the caller's thread.
#include <memory>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>

namespace quillet::support {

/// How the executor counts a parked coroutine while it waits.
enum class WhileParked {
  /// Not as work. For news that comes from work the executor's runtime already counts (another
  /// coroutine, a job on the blocking pool): a pool that is being joined stops once that is done.
  idle,
  /// As outstanding work, so that the pool keeps running until the coroutine has resumed. For
  /// news from a thread of its own (an HTTP client's I/O loop) that the pool knows nothing about.
  busy,
};

/// The resumer of one parked coroutine: calling it with the handler's arguments posts the handler
/// to the handler's associated executor. Copyable (it fits a std::function), but call it once: the
/// copies share the one handler. Destroying every copy without calling destroys the handler, and
/// with it the parked coroutine.
template <class Handler>
class Resumer {
 public:
  Resumer(Handler handler, WhileParked mode)
      : m_handler(std::make_shared<Handler>(std::move(handler))),
        m_executor(mode == WhileParked::busy ? asio::prefer(asio::get_associated_executor(*m_handler),
                                                            asio::execution::outstanding_work.tracked)
                                             : asio::any_io_executor(asio::get_associated_executor(*m_handler))) {}

  template <class... Args>
  void operator()(Args&&... args) const {
    asio::post(m_executor, [handler = m_handler, ... args = std::forward<Args>(args)]() mutable {
      std::move (*handler)(std::move(args)...);
    });
  }

 private:
  std::shared_ptr<Handler> m_handler;
  asio::any_io_executor m_executor;
};

/// The resumer of the coroutine that `handler` completes (see Resumer).
template <class Handler>
[[nodiscard]] Resumer<Handler> resume_on_executor(Handler handler, WhileParked mode = WhileParked::idle) {
  return Resumer<Handler>(std::move(handler), mode);
}

}  // namespace quillet::support
