#pragma once
// The client of one launched automation runtime: launch with the launch document and the ready
// record, one loopback TCP connection per request, commands sent while the run's answers are
// watched, the exit watch and output drain of the process, and the shutdown. No operation returns
// an error text: a request yields a reply or none, and the caller decides what none means.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <tl/expected.hpp>

#include "quillet/zirvan/channel.hpp"
#include "quillet/zirvan/contract.hpp"

namespace quillet::zirvan {

/// The client's limits. The defaults are the contract's; tests shorten them.
struct RuntimeLimits {
  /// From the moment the launch document is written until the ready record must have arrived.
  std::chrono::milliseconds ready_timeout{60'000};
  /// Longest request object sent (the line feed not counted).
  std::size_t max_request_bytes = 8 * 1024 * 1024;
  /// Longest answer read; a longer one is no reply.
  std::size_t max_reply_bytes = 32 * 1024 * 1024;
  /// Longest ready line read before the launch fails.
  std::size_t max_ready_line_bytes = 64 * 1024;
  /// How long the "shutdown" request may take, then how long the runtime has to exit after it.
  std::chrono::milliseconds shutdown_request_timeout{15'000};
  std::chrono::milliseconds shutdown_exit_timeout{15'000};
  /// How long a command may stay unanswered once its task has been cancelled (the cancel's own
  /// request included); then the runtime is stopped and the command has no reply.
  std::chrono::milliseconds cancel_grace{15'000};
};

/// Everything a client needs besides the runtime itself. Copied into the client.
struct RuntimeEnvironment {
  /// The executor of the client's own tasks (exit watch, output drain, requests).
  asio::any_io_executor executor;
  /// Where the shutdown's clean-up runs.
  asio::thread_pool* blocking_pool = nullptr;
  RuntimeLimits limits;
  /// The shutdown's clean-up once the runtime has exited, given the run folder: stop every process
  /// left with the run folder as its marker and remove the folder. Run on `blocking_pool`; failures
  /// are its own. Nothing is done when empty.
  std::function<void(const std::filesystem::path& run_folder)> cleanup;
};

/// What a launch needs to know. `runtime_path` must be absolute: the runtime is never looked up by
/// name.
struct LaunchRequest {
  std::filesystem::path runtime_path;
  std::filesystem::path run_folder;
  std::filesystem::path state_folder;
  std::filesystem::path profile_folder;
  std::string run_token;
  std::string expected_issuer;
  std::string expected_user_ref;
  std::string expected_account_ref;
};

/// Why a launch failed. In every case after the process started it has been terminated and reaped.
enum class LaunchError {
  not_started,   ///< the executable could not be started (missing, not absolute, not executable)
  input_failed,  ///< the launch document could not be written
  not_ready,     ///< no acceptable ready record: a bad first line, output ended, or the time ran out
  cancelled,     ///< a cancel answer arrived while the launch waited for the ready record
};

struct ClientState;

/// The handle on one launched runtime, owned by the run that launched it. Dropping it without a
/// shutdown terminates the runtime (the run folder stays for the next start-up's clean-up).
/// Requests may run at the same time from several tasks; the handle itself has no lock.
class RuntimeClient {
 public:
  RuntimeClient(RuntimeClient&&) noexcept;
  RuntimeClient& operator=(RuntimeClient&&) noexcept;
  RuntimeClient(const RuntimeClient&) = delete;
  RuntimeClient& operator=(const RuntimeClient&) = delete;
  ~RuntimeClient();

  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] const std::filesystem::path& run_folder() const;
  /// True once the exit watch has seen the process end.
  [[nodiscard]] bool exited() const;
  /// The process id (for tests and diagnostics).
  [[nodiscard]] int pid() const;

  explicit RuntimeClient(std::shared_ptr<ClientState> state);
  [[nodiscard]] const std::shared_ptr<ClientState>& state() const { return m_state; }

 private:
  std::shared_ptr<ClientState> m_state;
};

/// Starts the runtime (no arguments, inherited environment, the run folder as working folder,
/// standard error discarded), writes the launch document, and waits for the ready record.
/// With `answers`, a cancel answer while waiting ends the launch (cancelled) and sets the run's
/// cancel-requested flag; other answers are discarded, as while a command is out.
[[nodiscard]] asio::awaitable<tl::expected<RuntimeClient, LaunchError>> launch_runtime(LaunchRequest request,
                                                                                       RuntimeEnvironment environment,
                                                                                       AnswerWatch* answers = nullptr);

enum class ContractCheck { accepted, rejected, no_reply };

/// Sends {"command": "doctor"} and checks the reply's contract version.
[[nodiscard]] asio::awaitable<ContractCheck> check_runtime_contract(const RuntimeClient& client);

/// One request over its own connection: the reply, or nothing (not sent, not answered, answer too
/// long or without a JSON last line, or the runtime exited first). `command` is a generic command
/// object (keys in ascending byte order) or null.
[[nodiscard]] asio::awaitable<std::optional<Json>> send_runtime_request(const RuntimeClient& client,
                                                                        const nlohmann::json& command);

/// The same for a typed command.
[[nodiscard]] asio::awaitable<std::optional<Json>> send_runtime_command(const RuntimeClient& client,
                                                                        const RuntimeCommand& command);

/// Sends `command` and, until its reply, watches the run's answers: a cancel answer sets the run's
/// cancel-requested flag, stops the watching and sends "task_cancel" for `task_id` (its reply is
/// discarded); other answers are discarded; a closed channel stops the watching. Yields the first
/// command's reply or none. Once the cancel is sent, the command has the cancel grace to be
/// answered; after it the runtime is stopped and there is no reply.
[[nodiscard]] asio::awaitable<std::optional<Json>> send_command_watching_answers(const RuntimeClient& client,
                                                                                 const RuntimeCommand& command,
                                                                                 const std::string& task_id,
                                                                                 AnswerWatch& answers);

/// A command sent after its task was cancelled: the cancel grace to be answered, then the runtime
/// is stopped and there is no reply.
[[nodiscard]] asio::awaitable<std::optional<Json>> send_command_after_cancel(const RuntimeClient& client,
                                                                             const RuntimeCommand& command);

/// "task_cancel" for `task_id`, sent while the answers are watched.
[[nodiscard]] asio::awaitable<std::optional<Json>> cancel_runtime_task(const RuntimeClient& client,
                                                                       const std::string& task_id,
                                                                       AnswerWatch& answers);

/// Completes once the runtime has exited (or its exit watch has ended).
[[nodiscard]] asio::awaitable<void> wait_runtime_exit(const RuntimeClient& client);

/// For a caller that waits on the runtime's exit together with other things: fires `waker` once the
/// runtime has exited or its exit watch has ended (at once when that has happened already), until
/// the scope is dropped.
class RuntimeExitWatch {
 public:
  RuntimeExitWatch(const RuntimeClient& client, std::shared_ptr<Waker> waker);
  RuntimeExitWatch(const RuntimeExitWatch&) = delete;
  RuntimeExitWatch& operator=(const RuntimeExitWatch&) = delete;
  ~RuntimeExitWatch();
  /// True once the runtime has exited or its exit watch has ended.
  [[nodiscard]] bool fired() const;

 private:
  std::shared_ptr<ClientState> m_state;
  std::shared_ptr<Waker> m_waker;
};

/// Asks the runtime to shut down ("shutdown", at most the shutdown request time), waits for its exit
/// (at most the exit time, then terminates it and waits), runs the clean-up with the run folder on
/// the blocking pool and awaits it. A runtime that has exited already is not asked.
[[nodiscard]] asio::awaitable<void> shutdown_runtime(RuntimeClient client);

}  // namespace quillet::zirvan
