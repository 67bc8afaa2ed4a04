#include "quillet/update/pending_update.hpp"

#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace quillet::update {

bool CheckGate::try_acquire() {
  std::lock_guard lock(m_mutex);
  if (m_held) return false;
  m_held = true;
  return true;
}

asio::awaitable<void> CheckGate::acquire() {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        // The handler is move-only; it is kept behind a shared pointer so the waiter list can
        // hold it as a copyable callable.
        using Handler = decltype(handler);
        auto held = std::make_shared<Handler>(std::move(handler));
        auto resume = [held] {
          auto ex = asio::get_associated_executor(*held);
          asio::post(ex, std::move(*held));
        };
        {
          std::lock_guard lock(m_mutex);
          if (m_held) {
            m_waiters.emplace_back(std::move(resume));
            return;
          }
          m_held = true;
        }
        resume();
      },
      asio::use_awaitable);
}

void CheckGate::release() {
  std::function<void()> next;
  {
    std::lock_guard lock(m_mutex);
    if (m_waiters.empty()) {
      m_held = false;
      return;
    }
    // The permit passes straight to the next waiter; it stays held.
    next = std::move(m_waiters.front());
    m_waiters.pop_front();
  }
  next();
}

std::optional<std::string> pending_update_version(PendingUpdate& pending) {
  std::lock_guard lock(pending.downloaded_mutex);
  if (!pending.downloaded) return std::nullopt;
  return pending.downloaded->release.version;
}

}  // namespace quillet::update
