// The runtime's launch: the process started, the launch document written, the ready record read
// within its limit (a cancel answer ends the wait); then the output drain and the exit watch, which
// owns the process from there on.
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "client_state.hpp"
#include "quillet/zirvan/process.hpp"

namespace quillet::zirvan {

using detail::Deadline;
using detail::ExitFlag;
using detail::KillSwitch;
using detail::OpState;
using detail::recorder;

namespace {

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

}  // namespace quillet::zirvan
