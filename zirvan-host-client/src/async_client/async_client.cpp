// The runtime client's handle and its commands: a command sent while the run's answers are
// watched (a cancel answer cancels the task, with its grace), the exit watch seen from outside, and
// the shutdown.
#include "quillet/zirvan/async_client.hpp"

#include <mutex>
#include <new>
#include <string>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "client_state.hpp"
#include "quillet/support/runtime.hpp"
#include "quillet/support/task.hpp"

namespace quillet::zirvan {
namespace fs = std::filesystem;

using detail::Deadline;
using detail::generic_request;
using detail::typed_request;
using detail::wait_exit;

RuntimeClient::RuntimeClient(std::shared_ptr<ClientState> state) : m_state(std::move(state)) {}
RuntimeClient::RuntimeClient(RuntimeClient&&) noexcept = default;
RuntimeClient& RuntimeClient::operator=(RuntimeClient&& other) noexcept {
  if (this != &other) {
    if (m_state) m_state->kill->fire();
    m_state = std::move(other.m_state);
  }
  return *this;
}
RuntimeClient::~RuntimeClient() {
  if (m_state) m_state->kill->fire();
}
std::uint16_t RuntimeClient::port() const { return m_state->port; }
const fs::path& RuntimeClient::run_folder() const { return m_state->run_folder; }
bool RuntimeClient::exited() const { return m_state->exit->exited(); }
int RuntimeClient::pid() const { return m_state->pid; }

asio::awaitable<ContractCheck> check_runtime_contract(const RuntimeClient& client) {
  const nlohmann::json doctor = {{"command", "doctor"}};
  auto op = generic_request(client.state(), doctor, std::nullopt);
  const auto reply = co_await std::move(op);
  if (!reply) co_return ContractCheck::no_reply;
  co_return contract_accepted(*reply) ? ContractCheck::accepted : ContractCheck::rejected;
}

asio::awaitable<std::optional<Json>> send_runtime_request(const RuntimeClient& client, const nlohmann::json& command) {
  auto op = generic_request(client.state(), command, std::nullopt);
  co_return co_await std::move(op);
}

asio::awaitable<std::optional<Json>> send_runtime_command(const RuntimeClient& client, const RuntimeCommand& command) {
  auto op = typed_request(client.state(), command);
  co_return co_await std::move(op);
}

namespace {

// The reply of a command running as a task of its own.
struct CommandSlot {
  std::mutex mutex;
  bool done = false;
  std::optional<Json> reply;
};

asio::awaitable<void> run_command(std::shared_ptr<ClientState> s, RuntimeCommand command,
                                  std::shared_ptr<CommandSlot> slot, std::shared_ptr<Waker> waker) {
  std::optional<Json> reply;
  try {
    auto op = typed_request(std::move(s), std::move(command));
    reply = co_await std::move(op);
  } catch (const std::bad_alloc&) {
    // An answer too large to hold is no reply, as an overlong one is.
    reply.reset();
  } catch (...) {
    // A fault of ours: reported on the panic line; the command still ends, without a reply, so
    // that its caller does not wait for ever.
    if (auto observer = support::panic_observer().load()) observer(std::current_exception());
    reply.reset();
  }
  {
    std::lock_guard lock(slot->mutex);
    slot->reply = std::move(reply);
    slot->done = true;
  }
  waker->fire();
}

// send_command_watching_answers; with `cancelled`, `command` is itself a cancel and has the grace
// from the start.
asio::awaitable<std::optional<Json>> watch_command(const RuntimeClient& client, const RuntimeCommand& command,
                                                   const std::string& task_id, AnswerWatch& answers, bool cancelled) {
  const auto& s = client.state();
  auto slot = std::make_shared<CommandSlot>();
  auto waker = std::make_shared<Waker>();
  asio::co_spawn(s->executor, run_command(s, command, slot, waker), asio::detached);
  bool watching = true;
  answers.watch(waker);
  // From the cancel on: the command's time to be answered before the runtime is stopped (its
  // exchange then ends without a reply).
  std::optional<Deadline> grace;
  if (cancelled) grace.emplace(s->executor, s->limits.cancel_grace, waker);
  bool stopped = false;
  for (;;) {
    {
      std::lock_guard lock(slot->mutex);
      if (slot->done) {
        if (watching) answers.unwatch();
        co_return std::move(slot->reply);
      }
    }
    if (grace && grace->expired() && !stopped) {
      stopped = true;
      s->kill->fire();
    }
    while (watching) {
      const auto next = answers.take();
      if (next == AnswerWatch::Next::none) break;
      if (next == AnswerWatch::Next::other) continue;  // an answer that means nothing now is dropped
      answers.unwatch();
      watching = false;
      if (next == AnswerWatch::Next::cancel) {
        answers.set_cancel_requested();
        if (!grace) grace.emplace(s->executor, s->limits.cancel_grace, waker);
        const RuntimeCommand cancel = TaskCancel{task_id};
        auto op = typed_request(s, cancel, s->limits.cancel_grace);
        (void)co_await std::move(op);
        // Watching ended with the cancel; make sure the loop sees the command's end.
        waker->fire();
      }
    }
    co_await waker->wait();
  }
}

}  // namespace

asio::awaitable<std::optional<Json>> send_command_watching_answers(const RuntimeClient& client,
                                                                   const RuntimeCommand& command,
                                                                   const std::string& task_id, AnswerWatch& answers) {
  auto op = watch_command(client, command, task_id, answers, false);
  co_return co_await std::move(op);
}

asio::awaitable<std::optional<Json>> send_command_after_cancel(const RuntimeClient& client,
                                                               const RuntimeCommand& command) {
  const auto& s = client.state();
  auto op = typed_request(s, command, s->limits.cancel_grace);
  auto reply = co_await std::move(op);
  // Unanswered within the grace (or unreadable): the task is being stopped anyway, and so is the
  // runtime, which need not be asked to shut down first.
  if (!reply) s->kill->fire();
  co_return reply;
}

asio::awaitable<std::optional<Json>> cancel_runtime_task(const RuntimeClient& client, const std::string& task_id,
                                                         AnswerWatch& answers) {
  const RuntimeCommand cancel = TaskCancel{task_id};
  auto op = watch_command(client, cancel, task_id, answers, true);
  co_return co_await std::move(op);
}

asio::awaitable<void> wait_runtime_exit(const RuntimeClient& client) {
  auto op = wait_exit(client.state(), std::nullopt);
  (void)co_await std::move(op);
}

RuntimeExitWatch::RuntimeExitWatch(const RuntimeClient& client, std::shared_ptr<Waker> waker)
    : m_state(client.state()), m_waker(std::move(waker)) {
  m_state->exit->watch(m_waker);
}

RuntimeExitWatch::~RuntimeExitWatch() { m_state->exit->unwatch(m_waker); }

bool RuntimeExitWatch::fired() const { return m_state->exit->ended(); }

asio::awaitable<void> shutdown_runtime(RuntimeClient client) {
  const auto& s = client.state();
  if (!s->exit->exited()) {
    const nlohmann::json shutdown = {{"command", "shutdown"}};
    auto ask = generic_request(s, shutdown, s->limits.shutdown_request_timeout);
    (void)co_await std::move(ask);
    auto wait = wait_exit(s, s->limits.shutdown_exit_timeout);
    if (!co_await std::move(wait)) {
      s->kill->fire();
      auto wait_killed = wait_exit(s, std::nullopt);
      (void)co_await std::move(wait_killed);
    }
  }
  if (s->cleanup && s->blocking_pool) {
    auto job = [cleanup = s->cleanup, folder = s->run_folder] { cleanup(folder); };
    (void)co_await support::run_blocking(*s->blocking_pool, std::move(job));
  }
}

}  // namespace quillet::zirvan
