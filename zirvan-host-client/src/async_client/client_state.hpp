#pragma once
// The inside of the runtime client, shared by its launch, its exchanges and its commands. Every
// wait watches several sources at once through one Waker: the operation's own completion (a
// callback that records its result), the runtime's exit, a time limit, and the run's answers.
// Callbacks touch only shared state, never the socket or descriptor, which belong to the coroutine
// that started the operation.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/error_code.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "quillet/zirvan/async_client.hpp"

namespace quillet::zirvan {

namespace detail {

// The exit flag: written by the exit watch only; false while the process runs, true once its exit
// has been seen. `ended` is set when the watch ends for any reason.
class ExitFlag {
 public:
  void set_exited() {
    std::vector<std::shared_ptr<Waker>> watchers;
    {
      std::lock_guard lock(m_mutex);
      m_exited = true;
      m_ended = true;
      watchers = m_watchers;
    }
    for (auto& w : watchers) w->fire();
  }
  void set_ended() {
    std::vector<std::shared_ptr<Waker>> watchers;
    {
      std::lock_guard lock(m_mutex);
      m_ended = true;
      watchers = m_watchers;
    }
    for (auto& w : watchers) w->fire();
  }
  [[nodiscard]] bool exited() const {
    std::lock_guard lock(m_mutex);
    return m_exited;
  }
  [[nodiscard]] bool ended() const {
    std::lock_guard lock(m_mutex);
    return m_ended;
  }
  void watch(const std::shared_ptr<Waker>& waker) {
    bool now = false;
    {
      std::lock_guard lock(m_mutex);
      m_watchers.push_back(waker);
      now = m_ended;
    }
    if (now) waker->fire();
  }
  void unwatch(const std::shared_ptr<Waker>& waker) {
    std::lock_guard lock(m_mutex);
    std::erase(m_watchers, waker);
  }

 private:
  mutable std::mutex m_mutex;
  bool m_exited = false;
  bool m_ended = false;
  std::vector<std::shared_ptr<Waker>> m_watchers;
};

// The kill signal: sent once by the client (explicitly, or by being dropped).
struct KillSwitch {
  std::atomic<bool> requested{false};
  std::shared_ptr<Waker> waker = std::make_shared<Waker>();
  void fire() {
    requested.store(true);
    waker->fire();
  }
};

// Watches an exit flag for the length of a scope.
class ExitWatchScope {
 public:
  ExitWatchScope(std::shared_ptr<ExitFlag> flag, std::shared_ptr<Waker> waker)
      : m_flag(std::move(flag)), m_waker(std::move(waker)) {
    m_flag->watch(m_waker);
  }
  ~ExitWatchScope() { m_flag->unwatch(m_waker); }
  ExitWatchScope(const ExitWatchScope&) = delete;
  ExitWatchScope& operator=(const ExitWatchScope&) = delete;

 private:
  std::shared_ptr<ExitFlag> m_flag;
  std::shared_ptr<Waker> m_waker;
};

// The result of one asynchronous operation, written by its callback.
struct OpState {
  std::atomic<bool> done{false};
  asio::error_code ec;
  std::size_t bytes = 0;
  std::vector<char> buffer;  // read target, kept alive until the callback ran
  std::string line;          // write source, likewise; wiped when released
  ~OpState() { wipe(line); }
};

inline auto recorder(std::shared_ptr<OpState> op, std::shared_ptr<Waker> waker) {
  return [op = std::move(op), waker = std::move(waker)](const asio::error_code& ec, std::size_t bytes = 0) {
    op->ec = ec;
    op->bytes = bytes;
    op->done.store(true);
    waker->fire();
  };
}

// A time limit that fires `waker` when it runs out; `expired()` tells.
class Deadline {
 public:
  Deadline(const asio::any_io_executor& ex, std::chrono::milliseconds limit, std::shared_ptr<Waker> waker)
      : m_timer(ex, limit), m_expired(std::make_shared<std::atomic<bool>>(false)) {
    m_timer.async_wait([expired = m_expired, waker = std::move(waker)](const asio::error_code& ec) {
      if (!ec) expired->store(true);
      waker->fire();
    });
  }
  ~Deadline() { m_timer.cancel(); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  [[nodiscard]] bool expired() const { return m_expired->load(); }

 private:
  asio::steady_timer m_timer;
  std::shared_ptr<std::atomic<bool>> m_expired;
};

}  // namespace detail

struct ClientState {
  asio::any_io_executor executor;
  asio::thread_pool* blocking_pool = nullptr;
  RuntimeLimits limits;
  std::function<void(const std::filesystem::path&)> cleanup;
  std::uint16_t port = 0;
  std::string token;
  std::filesystem::path run_folder;
  int pid = -1;
  std::shared_ptr<detail::ExitFlag> exit = std::make_shared<detail::ExitFlag>();
  std::shared_ptr<detail::KillSwitch> kill = std::make_shared<detail::KillSwitch>();
  ~ClientState() { wipe(token); }
};

namespace detail {

// One request over its own connection (exchange.cpp): a fresh request id, the token, `command`;
// the reply, or nothing when the request cannot be built or sent, the answer is unreadable or too
// large, `limit` runs out, or the runtime exits first.
[[nodiscard]] asio::awaitable<std::optional<Json>> generic_request(std::shared_ptr<ClientState> s,
                                                                   nlohmann::json command,
                                                                   std::optional<std::chrono::milliseconds> limit);
[[nodiscard]] asio::awaitable<std::optional<Json>> typed_request(
    std::shared_ptr<ClientState> s, RuntimeCommand command,
    std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Waits until the exit flag is set or the watch has ended; with a limit, gives up when it runs out.
// True when the runtime is gone (or its watch ended).
[[nodiscard]] asio::awaitable<bool> wait_exit(std::shared_ptr<ClientState> s,
                                              std::optional<std::chrono::milliseconds> limit);

}  // namespace detail

}  // namespace quillet::zirvan
