// The runtime client. Every wait here watches several sources at once through one Waker: the
// operation's own completion (a callback that records its result), the runtime's exit, a time
// limit, and the run's answers. Callbacks touch only shared state, never the socket or descriptor,
// which belong to the coroutine that started the operation.
#include "quillet/zirvan/async_client.hpp"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/write.hpp>

#include "quillet/support/random.hpp"
#include "quillet/support/runtime.hpp"
#include "quillet/support/task.hpp"
#include "quillet/zirvan/process.hpp"

namespace quillet::zirvan {
namespace fs = std::filesystem;

namespace {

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

auto recorder(std::shared_ptr<OpState> op, std::shared_ptr<Waker> waker) {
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

std::optional<std::string> request_id() {
  auto hex = support::try_random_hex(8);
  if (!hex) return std::nullopt;
  return "quillet-" + *hex;
}

}  // namespace

struct ClientState {
  asio::any_io_executor executor;
  asio::thread_pool* blocking_pool = nullptr;
  RuntimeLimits limits;
  std::function<void(const fs::path&)> cleanup;
  std::uint16_t port = 0;
  std::string token;
  fs::path run_folder;
  int pid = -1;
  std::shared_ptr<ExitFlag> exit = std::make_shared<ExitFlag>();
  std::shared_ptr<KillSwitch> kill = std::make_shared<KillSwitch>();
  ~ClientState() { wipe(token); }
};

namespace {

// One exchange over its own connection: connect, write the whole line, read to the end of the
// stream. Nothing when any step fails, the answer grows past the cap, the limit runs out, or the
// runtime exits before the answer is complete.
asio::awaitable<std::optional<Json>> exchange(std::shared_ptr<ClientState> s, std::string line,
                                              std::optional<std::chrono::milliseconds> limit) {
  auto ex = co_await asio::this_coro::executor;
  auto waker = std::make_shared<Waker>();
  ExitWatchScope watching(s->exit, waker);
  std::optional<Deadline> deadline;
  if (limit) deadline.emplace(ex, *limit, waker);
  const auto stopped = [&] { return s->exit->exited() || (deadline && deadline->expired()); };

  asio::ip::tcp::socket socket(ex);
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), s->port);

  auto connect = std::make_shared<OpState>();
  socket.async_connect(endpoint, recorder(connect, waker));
  while (!connect->done.load() && !stopped()) co_await waker->wait();
  if (!connect->done.load() || connect->ec) {
    wipe(line);
    co_return std::nullopt;
  }

  auto write = std::make_shared<OpState>();
  write->line = std::move(line);
  asio::async_write(socket, asio::buffer(write->line), recorder(write, waker));
  while (!write->done.load() && !stopped()) co_await waker->wait();
  if (!write->done.load() || write->ec) co_return std::nullopt;
  wipe(write->line);

  std::string answer;
  bool at_end = false;
  for (;;) {
    auto read = std::make_shared<OpState>();
    read->buffer.resize(64 * 1024);
    socket.async_read_some(asio::buffer(read->buffer), recorder(read, waker));
    while (!read->done.load() && !stopped()) co_await waker->wait();
    if (!read->done.load()) {
      if (deadline && deadline->expired()) co_return std::nullopt;
      // The runtime has exited with the connection still open (a child of its own may hold it):
      // take what had arrived, and count the answer only when its end had arrived too.
      socket.cancel();
      while (!read->done.load()) co_await waker->wait();
      if (!read->ec) answer.append(read->buffer.data(), read->bytes);
      if (read->ec == asio::error::eof) {
        at_end = true;
        break;
      }
      socket.non_blocking(true);
      for (;;) {
        asio::error_code ec;
        const std::size_t n = socket.read_some(asio::buffer(read->buffer), ec);
        if (ec == asio::error::eof) {
          at_end = true;
        }
        if (ec) break;
        answer.append(read->buffer.data(), n);
        if (answer.size() > s->limits.max_reply_bytes) co_return std::nullopt;
      }
      break;
    }
    if (read->ec == asio::error::eof) {
      at_end = true;
      break;
    }
    if (read->ec) co_return std::nullopt;
    answer.append(read->buffer.data(), read->bytes);
    if (answer.size() > s->limits.max_reply_bytes) co_return std::nullopt;
  }
  if (!at_end || answer.size() > s->limits.max_reply_bytes) co_return std::nullopt;
  asio::error_code ignored;
  socket.close(ignored);
  co_return read_reply(answer);
}

// Builds the request line (wiping what held the token) and runs the exchange.
asio::awaitable<std::optional<Json>> request(std::shared_ptr<ClientState> s, std::optional<Json> object,
                                             std::optional<std::chrono::milliseconds> limit) {
  if (!object) co_return std::nullopt;
  std::string line = object->dump(-1, ' ', false, Json::error_handler_t::replace);
  wipe(*object);
  if (line.size() > s->limits.max_request_bytes) {
    wipe(line);
    co_return std::nullopt;
  }
  line.push_back('\n');
  co_return co_await exchange(std::move(s), std::move(line), limit);
}

asio::awaitable<std::optional<Json>> generic_request(std::shared_ptr<ClientState> s, nlohmann::json command,
                                                     std::optional<std::chrono::milliseconds> limit) {
  const auto id = request_id();
  if (!id) co_return std::nullopt;
  auto object = request_object(*id, s->token, command);
  auto op = request(std::move(s), std::move(object), limit);
  co_return co_await std::move(op);
}

asio::awaitable<std::optional<Json>> typed_request(std::shared_ptr<ClientState> s, RuntimeCommand command,
                                                   std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  const auto id = request_id();
  if (!id) co_return std::nullopt;
  std::optional<Json> object = request_object(*id, s->token, command);
  auto op = request(std::move(s), std::move(object), limit);
  co_return co_await std::move(op);
}

// Waits until the exit flag is set or the watch has ended; with a limit, gives up when it runs out.
// True when the runtime is gone (or its watch ended).
asio::awaitable<bool> wait_exit(std::shared_ptr<ClientState> s, std::optional<std::chrono::milliseconds> limit) {
  auto ex = co_await asio::this_coro::executor;
  auto waker = std::make_shared<Waker>();
  ExitWatchScope watching(s->exit, waker);
  std::optional<Deadline> deadline;
  if (limit) deadline.emplace(ex, *limit, waker);
  for (;;) {
    if (s->exit->ended()) co_return true;
    if (deadline && deadline->expired()) co_return false;
    co_await waker->wait();
  }
}

// The exit watch: the only owner of the process from the end of the launch on.
asio::awaitable<void> runtime_exit_watch(ChildProcess child, std::shared_ptr<KillSwitch> kill,
                                         std::shared_ptr<ExitFlag> flag) {
  struct EndGuard {
    std::shared_ptr<ExitFlag> flag;
    ~EndGuard() { flag->set_ended(); }
  } end_guard{flag};
  auto ex = co_await asio::this_coro::executor;
  auto waker = kill->waker;
  asio::posix::stream_descriptor exit_fd(ex);
  auto readable = std::make_shared<OpState>();
  const int fd = ::dup(child.exit_fd());
  if (fd >= 0) {
    exit_fd.assign(fd);
    exit_fd.async_wait(asio::posix::stream_descriptor::wait_read, recorder(readable, waker));
  }
  bool killed = false;
  for (;;) {
    if (child.try_reap()) break;
    if (kill->requested.load() && !killed) {
      killed = true;
      if (!child.kill()) break;  // cannot be terminated: do not wait for it
    }
    if (fd < 0) {
      // Without a descriptor to wait on, only a kill ends the wait.
      if (killed) {
        child.wait();
        break;
      }
    } else if (readable->done.load()) {
      child.wait();
      break;
    }
    co_await waker->wait();
  }
  asio::error_code ignored;
  exit_fd.close(ignored);
  flag->set_exited();
}

// Reads and discards the rest of the runtime's output until its end, so that the runtime never
// blocks on a full pipe.
asio::awaitable<void> drain_runtime_output(asio::posix::stream_descriptor output) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    asio::error_code ec;
    (void)co_await output.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
}

// What the launch's wait for the ready record has seen.
struct ReadyState {
  std::string pending;  // bytes after the last line feed
  std::optional<std::uint16_t> port;
  bool failed = false;
};

// Feeds `bytes` to the line reader; decides on the first non-blank line. `at_end` treats an
// unterminated last line as a line.
void feed_ready(ReadyState& state, std::string_view bytes, bool at_end, std::size_t max_line) {
  state.pending.append(bytes);
  for (;;) {
    if (state.port || state.failed) return;
    const std::size_t lf = state.pending.find('\n');
    if (lf == std::string::npos) {
      if (state.pending.size() > max_line) state.failed = true;
      if (at_end) {
        if (!state.pending.empty()) {
          std::string line = std::move(state.pending);
          state.pending.clear();
          if (!is_valid_utf8(line)) state.failed = true;
          else if (!is_blank_line(line)) {
            state.port = read_ready_line(line);
            if (!state.port) state.failed = true;
          }
        }
        if (!state.port) state.failed = true;
      }
      return;
    }
    std::string line = state.pending.substr(0, lf);
    state.pending.erase(0, lf + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > max_line || !is_valid_utf8(line)) {
      state.failed = true;
      return;
    }
    if (is_blank_line(line)) continue;
    state.port = read_ready_line(line);
    if (!state.port) state.failed = true;
  }
}

}  // namespace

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

asio::awaitable<tl::expected<RuntimeClient, LaunchError>> launch_runtime(LaunchRequest request,
                                                                         RuntimeEnvironment environment,
                                                                         AnswerWatch* answers) {
  struct TokenWipe {
    LaunchRequest& r;
    ~TokenWipe() { wipe(r.run_token); }
  } token_wipe{request};
  const auto fail_with = [](LaunchError e) { return tl::expected<RuntimeClient, LaunchError>(tl::unexpect, e); };

  if (!request.runtime_path.is_absolute()) co_return fail_with(LaunchError::not_started);
  SpawnOptions options;
  options.executable = request.runtime_path;
  options.working_folder = request.run_folder;
  auto spawned = ChildProcess::spawn(options);
  if (!spawned) co_return fail_with(LaunchError::not_started);
  ChildProcess child = std::move(*spawned);
  const auto terminate = [&child] {
    child.kill();
    child.wait();
  };

  auto ex = environment.executor;
  auto waker = std::make_shared<Waker>();

  // The process's exit, seen through its pidfd.
  asio::posix::stream_descriptor exit_fd(ex);
  auto exited = std::make_shared<OpState>();
  if (const int fd = ::dup(child.exit_fd()); fd >= 0) {
    exit_fd.assign(fd);
    exit_fd.async_wait(asio::posix::stream_descriptor::wait_read, recorder(exited, waker));
  }
  struct CloseOnExit {
    asio::posix::stream_descriptor& d;
    ~CloseOnExit() {
      asio::error_code ignored;
      d.close(ignored);
    }
  } close_exit_fd{exit_fd};

  // 2. The launch document, then 3. the end of the runtime's input.
  {
    asio::posix::stream_descriptor input(ex, child.take_stdin().release());
    auto write = std::make_shared<OpState>();
    write->line = launch_document_line(LaunchDocument{
        request.expected_account_ref,
        request.expected_issuer,
        request.expected_user_ref,
        path_text(request.profile_folder.native()),
        path_text(request.state_folder.native()),
        request.run_token,
    });
    asio::async_write(input, asio::buffer(write->line), recorder(write, waker));
    while (!write->done.load() && !exited->done.load()) co_await waker->wait();
    const bool written = write->done.load() && !write->ec;
    asio::error_code ignored;
    input.close(ignored);
    if (!written) {
      while (!write->done.load()) co_await waker->wait();
      terminate();
      co_return fail_with(LaunchError::input_failed);
    }
  }

  // 4. The ready record, within the limit.
  asio::posix::stream_descriptor output(ex, child.take_stdout().release());
  Deadline deadline(ex, environment.limits.ready_timeout, waker);
  if (answers) answers->watch(waker);
  struct Unwatch {
    AnswerWatch* a;
    ~Unwatch() {
      if (a) a->unwatch();
    }
  } unwatch{answers};

  ReadyState ready;
  bool cancelled = false;
  for (;;) {
    auto read = std::make_shared<OpState>();
    read->buffer.resize(4096);
    output.async_read_some(asio::buffer(read->buffer), recorder(read, waker));
    for (;;) {
      if (read->done.load() || exited->done.load() || deadline.expired()) break;
      if (answers) {
        bool closed = false;
        for (auto next = answers->take(); next != AnswerWatch::Next::none; next = answers->take()) {
          if (next == AnswerWatch::Next::cancel) {
            answers->set_cancel_requested();
            cancelled = true;
            break;
          }
          if (next == AnswerWatch::Next::closed) {
            closed = true;
            break;
          }
        }
        if (cancelled) break;
        if (closed) {
          answers->unwatch();
          answers = nullptr;
          unwatch.a = nullptr;
        }
      }
      co_await waker->wait();
    }
    if (!read->done.load()) {
      output.cancel();
      while (!read->done.load()) co_await waker->wait();
    }
    if (!read->ec) {
      feed_ready(ready, std::string_view(read->buffer.data(), read->bytes), false,
                 environment.limits.max_ready_line_bytes);
    } else if (read->ec == asio::error::eof) {
      feed_ready(ready, {}, true, environment.limits.max_ready_line_bytes);
    } else if (read->ec != asio::error::operation_aborted) {
      ready.failed = true;
    }
    if (ready.port || ready.failed || cancelled || deadline.expired()) break;
    if (exited->done.load()) {
      // Gone before its ready record: read what it had written, without waiting for more.
      output.non_blocking(true);
      for (;;) {
        asio::error_code ec;
        const std::size_t n = output.read_some(asio::buffer(read->buffer), ec);
        if (ec) break;
        feed_ready(ready, std::string_view(read->buffer.data(), n), false, environment.limits.max_ready_line_bytes);
        if (ready.port || ready.failed) break;
      }
      if (!ready.port) feed_ready(ready, {}, true, environment.limits.max_ready_line_bytes);
      break;
    }
  }
  if (!ready.port) {
    asio::error_code ignored;
    output.close(ignored);
    terminate();
    co_return fail_with(cancelled ? LaunchError::cancelled : LaunchError::not_ready);
  }

  // 5. The drain and the exit watch; 6. the client.
  auto state = std::make_shared<ClientState>();
  state->executor = ex;
  state->blocking_pool = environment.blocking_pool;
  state->limits = environment.limits;
  state->cleanup = std::move(environment.cleanup);
  state->port = *ready.port;
  state->token = request.run_token;
  state->run_folder = request.run_folder;
  state->pid = child.pid();
  asio::co_spawn(ex, drain_runtime_output(std::move(output)), asio::detached);
  asio::co_spawn(ex, runtime_exit_watch(std::move(child), state->kill, state->exit), asio::detached);
  co_return RuntimeClient(std::move(state));
}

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
