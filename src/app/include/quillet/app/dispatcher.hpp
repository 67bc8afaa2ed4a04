#pragma once
// The command dispatcher: every application command of the page enters the shell here. Commands
// that only read or copy shared state answer at once on the main thread; the others run as tasks
// of the async runtime and answer when they are done.
#include <span>
#include <string_view>

#include <asio/awaitable.hpp>

#include "quillet/framework/command.hpp"
#include "quillet/support/result.hpp"

namespace quillet::app {

/// Answers `call`, now or from a task it starts; a name that is no command answers
/// "Command {} not found". Main thread (the framework's invoke handler).
void dispatch(framework::CommandCall call);

/// One command of a dispatch table: exactly one of the three handlers is set. An inline handler
/// runs on the main thread and must not block; a started one runs on the async runtime; a replying
/// one runs on the main thread, must not block, and takes over the call's reply, which it answers
/// later from wherever its work ends (the service bridge answers from the HTTP I/O thread, with
/// no hop through the runtime).
struct CommandEntry {
  using Inline = Result<framework::Answer> (*)(framework::CommandCall&);
  using Started = asio::awaitable<Result<framework::Answer>> (*)(framework::CommandCall&);
  using Replying = void (*)(framework::CommandCall&);
  std::string_view name;
  Inline run_inline = nullptr;
  Started run_started = nullptr;
  Replying run_replying = nullptr;
};

/// The application's commands.
[[nodiscard]] std::span<const CommandEntry> command_table();

/// Finds `call.name` in `table` (exact bytes, letter case included) and answers the call as the
/// entry says; false, with the call left unanswered, when no entry has the name. A handler that
/// throws answers "command failed unexpectedly" and leaves one scrubbed line on standard error.
/// Main thread.
[[nodiscard]] bool dispatch_in(std::span<const CommandEntry> table, framework::CommandCall& call);

/// The answer of a handler that throws.
inline constexpr std::string_view unexpected_failure_text = "command failed unexpectedly";

}  // namespace quillet::app
