#pragma once
// Coroutine synchronisation for the async runtime: a counting semaphore (one permit for the update
// check gate), an async mutex, and one-shot channels. A waiting coroutine parks without blocking
// its thread and resumes on its own executor. Waits cannot be cancelled; every type is safe to use
// from any thread.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include "quillet/support/resume.hpp"

namespace quillet::support {

class Semaphore {
 public:
  /// A held permit; gives it back when destroyed.
  class Permit {
   public:
    Permit(Permit&& other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        reset();
        m_owner = std::exchange(other.m_owner, nullptr);
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { reset(); }
    /// Gives the permit back early.
    void reset() {
      if (auto* owner = std::exchange(m_owner, nullptr)) owner->release();
    }

   private:
    friend class Semaphore;
    explicit Permit(Semaphore* owner) : m_owner(owner) {}
    Semaphore* m_owner;
  };

  explicit Semaphore(std::size_t permits) : m_permits(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  /// Waits for a permit; waiters are served first come, first served.
  asio::awaitable<Permit> acquire() {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](auto handler) {
          std::function<void()> resume = resume_on_executor(std::move(handler));
          {
            std::lock_guard lock(m_mutex);
            if (m_permits == 0 || !m_waiters.empty()) {
              m_waiters.push_back(std::move(resume));
              return;
            }
            --m_permits;
          }
          resume();
        },
        asio::use_awaitable);
    co_return Permit(this);
  }

  /// A permit when one is free now, else nothing.
  [[nodiscard]] std::optional<Permit> try_acquire() {
    std::lock_guard lock(m_mutex);
    if (m_permits == 0 || !m_waiters.empty()) return std::nullopt;
    --m_permits;
    return Permit(this);
  }

  [[nodiscard]] std::size_t available() const {
    std::lock_guard lock(m_mutex);
    return m_permits;
  }

  /// How many coroutines wait for a permit now.
  [[nodiscard]] std::size_t waiting() const {
    std::lock_guard lock(m_mutex);
    return m_waiters.size();
  }

 private:
  void release() {
    std::function<void()> next;
    {
      std::lock_guard lock(m_mutex);
      if (m_waiters.empty()) {
        ++m_permits;
        return;
      }
      next = std::move(m_waiters.front());  // the permit passes straight to the oldest waiter
      m_waiters.pop_front();
    }
    next();
  }

  mutable std::mutex m_mutex;
  std::size_t m_permits;
  std::deque<std::function<void()>> m_waiters;
};

/// A mutex for coroutines: the lock may be held across co_await, unlike std::mutex.
class AsyncMutex {
 public:
  using Lock = Semaphore::Permit;
  asio::awaitable<Lock> lock() { co_return co_await m_gate.acquire(); }
  [[nodiscard]] std::optional<Lock> try_lock() { return m_gate.try_acquire(); }

 private:
  Semaphore m_gate{1};
};

namespace detail {

template <class T>
struct OneshotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  std::function<void()> waiter;
};

}  // namespace detail

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : m_state(std::move(state)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      close();
      m_state = std::move(other.m_state);
    }
    return *this;
  }
  ~OneshotSender() { close(); }

  /// Sends the one value; false when it was already sent or the receiver is gone.
  bool send(T value) {
    if (!m_state) return false;
    std::function<void()> waiter;
    {
      std::lock_guard lock(m_state->mutex);
      if (m_state->receiver_gone || m_state->sender_gone) return false;
      m_state->value.emplace(std::move(value));
      m_state->sender_gone = true;
      waiter = std::move(m_state->waiter);
    }
    if (waiter) waiter();
    return true;
  }

 private:
  void close() {
    if (!m_state) return;
    std::function<void()> waiter;
    {
      std::lock_guard lock(m_state->mutex);
      if (!m_state->sender_gone) {
        m_state->sender_gone = true;
        waiter = std::move(m_state->waiter);
      }
    }
    if (waiter) waiter();
    m_state.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> m_state;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : m_state(std::move(state)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;
  ~OneshotReceiver() {
    if (!m_state) return;
    std::lock_guard lock(m_state->mutex);
    m_state->receiver_gone = true;
  }

  /// Waits for the value; nothing when the sender was dropped without sending. Await it once.
  asio::awaitable<std::optional<T>> recv() {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](auto handler) {
          std::function<void()> resume = resume_on_executor(std::move(handler));
          {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->sender_gone) {
              m_state->waiter = std::move(resume);
              return;
            }
          }
          resume();
        },
        asio::use_awaitable);
    std::lock_guard lock(m_state->mutex);
    co_return std::exchange(m_state->value, std::nullopt);
  }

  /// The value if it has arrived, without waiting.
  [[nodiscard]] std::optional<T> try_recv() {
    std::lock_guard lock(m_state->mutex);
    return std::exchange(m_state->value, std::nullopt);
  }

 private:
  std::shared_ptr<detail::OneshotState<T>> m_state;
};

/// A connected sender and receiver for one value.
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace quillet::support
