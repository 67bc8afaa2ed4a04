#pragma once
// Waiting on several things at once without losing any of them: a Waker that any source can fire
// and one coroutine awaits, an unbounded first-in-first-out channel whose reader can wait on the
// channel together with other sources (nothing is taken until the reader takes it), and the view of
// a run's answers that the runtime client watches while a command is out.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include "quillet/support/resume.hpp"

namespace quillet::zirvan {

/// A wake-up for one waiting coroutine. Any source (another task, a thread, an I/O callback) calls
/// fire(); the coroutine's wait() returns once it has been fired since the last wait() returned.
/// Firing more often than waiting is harmless. Thread-safe.
class Waker {
 public:
  void fire() {
    std::function<void()> resume;
    {
      std::lock_guard lock(m_mutex);
      m_fired = true;
      resume = std::move(m_resume);
      m_resume = nullptr;
    }
    if (resume) resume();
  }

  /// Resumes (on the awaiting coroutine's executor) once fired; clears the fired state. One waiter
  /// at a time.
  asio::awaitable<void> wait() {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](auto handler) {
          std::function<void()> resume = support::resume_on_executor(std::move(handler));
          {
            std::lock_guard lock(m_mutex);
            if (!m_fired) {
              m_resume = std::move(resume);
              return;
            }
          }
          resume();
        },
        asio::use_awaitable);
    std::lock_guard lock(m_mutex);
    m_fired = false;
  }

 private:
  std::mutex m_mutex;
  bool m_fired = false;
  std::function<void()> m_resume;
};

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_gone = false;
  std::shared_ptr<Waker> watcher;
};

}  // namespace detail

/// The sending side of an unbounded channel; copies are further senders. The channel closes when
/// the last sender is gone. Thread-safe.
template <class T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {
    std::lock_guard lock(m_state->mutex);
    ++m_state->senders;
  }
  ChannelSender(const ChannelSender& other) : ChannelSender(other.m_state) {}
  ChannelSender(ChannelSender&&) noexcept = default;
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(m_state, other.m_state);
    return *this;
  }
  ~ChannelSender() {
    if (!m_state) return;
    std::shared_ptr<Waker> watcher;
    {
      std::lock_guard lock(m_state->mutex);
      if (--m_state->senders == 0) watcher = m_state->watcher;
    }
    if (watcher) watcher->fire();
  }

  /// Queues `value`; false when the receiver is gone.
  bool send(T value) const {
    std::shared_ptr<Waker> watcher;
    {
      std::lock_guard lock(m_state->mutex);
      if (m_state->receiver_gone) return false;
      m_state->queue.push_back(std::move(value));
      watcher = m_state->watcher;
    }
    if (watcher) watcher->fire();
    return true;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> m_state;
};

/// The one receiving side. Not for use by two coroutines at once.
template <class T>
class ChannelReceiver {
 public:
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&&) noexcept = default;
  ~ChannelReceiver() {
    if (!m_state) return;
    std::lock_guard lock(m_state->mutex);
    m_state->receiver_gone = true;
    m_state->watcher.reset();
  }

  struct Taken {
    std::optional<T> value;  ///< the oldest queued value, if any
    bool closed = false;     ///< no value queued and no sender left
  };

  /// Takes the oldest value without waiting.
  [[nodiscard]] Taken try_take() {
    std::lock_guard lock(m_state->mutex);
    Taken taken;
    if (!m_state->queue.empty()) {
      taken.value.emplace(std::move(m_state->queue.front()));
      m_state->queue.pop_front();
    } else {
      taken.closed = m_state->senders == 0;
    }
    return taken;
  }

  /// Fires `waker` whenever a value arrives or the channel closes, and at once when a value is
  /// queued or the channel is closed already. One watcher at a time; unwatch() ends it.
  void watch(std::shared_ptr<Waker> waker) {
    bool now = false;
    {
      std::lock_guard lock(m_state->mutex);
      m_state->watcher = waker;
      now = !m_state->queue.empty() || m_state->senders == 0;
    }
    if (now) waker->fire();
  }
  void unwatch() {
    std::lock_guard lock(m_state->mutex);
    m_state->watcher.reset();
  }

  /// Waits for the oldest value; nothing once the channel is closed and empty.
  asio::awaitable<std::optional<T>> recv() {
    auto waker = std::make_shared<Waker>();
    watch(waker);
    for (;;) {
      auto taken = try_take();
      if (taken.value || taken.closed) {
        unwatch();
        co_return std::move(taken.value);
      }
      co_await waker->wait();
    }
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> m_state;
};

/// A connected sender and receiver.
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

/// The run's answers as the runtime client sees them while it waits: it can be told when an answer
/// arrives, take the next one and learn only whether it asks to cancel, and set the run's
/// cancel-requested flag. Used from the run's own task only.
class AnswerWatch {
 public:
  enum class Next { none, cancel, other, closed };
  virtual ~AnswerWatch() = default;
  virtual void watch(std::shared_ptr<Waker> waker) = 0;
  virtual void unwatch() = 0;
  /// Takes the next answer: none when nothing is queued, closed when no sender is left.
  virtual Next take() = 0;
  virtual void set_cancel_requested() = 0;
};

/// An AnswerWatch over a channel of the run's answers and the run's flag; `is_cancel` tells a
/// cancel answer from the others. The channel and the flag must outlive the watch.
template <class T, class IsCancel>
class ChannelAnswerWatch final : public AnswerWatch {
 public:
  ChannelAnswerWatch(ChannelReceiver<T>& answers, bool& cancel_requested, IsCancel is_cancel)
      : m_answers(answers), m_cancel_requested(cancel_requested), m_is_cancel(std::move(is_cancel)) {}
  void watch(std::shared_ptr<Waker> waker) override { m_answers.watch(std::move(waker)); }
  void unwatch() override { m_answers.unwatch(); }
  Next take() override {
    auto taken = m_answers.try_take();
    if (taken.value) return m_is_cancel(*taken.value) ? Next::cancel : Next::other;
    return taken.closed ? Next::closed : Next::none;
  }
  void set_cancel_requested() override { m_cancel_requested = true; }

 private:
  ChannelReceiver<T>& m_answers;
  bool& m_cancel_requested;
  IsCancel m_is_cancel;
};

}  // namespace quillet::zirvan
