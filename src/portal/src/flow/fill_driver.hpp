#pragma once
// One fill of a portal run: the release of the stored portal login, the task on the runtime and
// every reply to it, the waits for the representative with their status polls, and the end of the
// task with its results recorded. Runs inside the run's task; every error becomes a phase or an
// outcome.
#include <chrono>
#include <functional>
#include <string_view>

#include <asio/awaitable.hpp>

#include "flow/run_context.hpp"
#include "quillet/portal/services/service_client.hpp"
#include "quillet/zirvan/async_client.hpp"

namespace quillet::portal {

/// What a fill takes besides its inputs; tests shorten the poll.
struct FillSettings {
  /// The status poll while the fill waits for the representative; the first poll is made at once.
  std::chrono::milliseconds status_poll{2000};
  /// Where the "portal: " lines of the recording go; standard error when empty.
  std::function<void(std::string_view)> error_lines;
};

/// One fill with the run's `runtime`, the fill's web payload and the issued task. Publishes the
/// fill's live phases; the final phase is the run's to publish (it is carried by `Finished`).
[[nodiscard]] asio::awaitable<FillOutcome> fill_task(RunContext& context, const zirvan::RuntimeClient& runtime,
                                                     services::Payload payload, Issued issued,
                                                     FillSettings settings = {});

}  // namespace quillet::portal
