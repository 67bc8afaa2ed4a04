// The portal run: the task of one run from the start-up clean-up to its final phase. It works in
// cycles (web payload, task issue, the runtime, one fill) and ends with its runtime shut down
// before the final phase is published, so no process and no run folder outlives a finished run.
#include <asio/this_coro.hpp>

#include <optional>
#include <utility>

#include "flow/fill_driver.hpp"
#include "flow/run_calls.hpp"
#include "flow/run_context.hpp"
#include "flow/run_steps.hpp"
#include "quillet/portal/registry.hpp"
#include "quillet/portal/runtime_start.hpp"
#include "quillet/support/random.hpp"

namespace quillet::portal {
namespace {

bool is_cancel_answer(const Answer& answer) { return answer.kind == Answer::Kind::cancel; }

using CancelTest = bool (*)(const Answer&);

asio::awaitable<void> shut_down(std::optional<zirvan::RuntimeClient>& runtime) {
  if (!runtime) co_return;
  zirvan::RuntimeClient client = std::move(*runtime);
  runtime.reset();
  auto shutdown = zirvan::shutdown_runtime(std::move(client));
  co_await std::move(shutdown);
}

// After needs_relogin: true for relogin, false when the run ends cancelled.
asio::awaitable<bool> wait_for_fixed_login(AnswerReceiver& answers) {
  for (;;) {
    auto next = answers.recv();
    std::optional<Answer> answer = co_await std::move(next);
    if (!answer || answer->kind == Answer::Kind::cancel) co_return false;
    if (answer->kind == Answer::Kind::relogin) co_return true;
  }
}

class PortalRun {
 public:
  explicit PortalRun(RunInputs& inputs) : m_inputs(inputs) {}

  asio::awaitable<void> run();

 private:
  // The cycles; returns the final phase with the runtime (if any) still to be shut down.
  asio::awaitable<PortalPhase> cycles(RunContext& context);

  RunInputs& m_inputs;
  std::optional<zirvan::RuntimeClient> m_runtime;
};

asio::awaitable<void> PortalRun::run() {
  if (m_inputs.cleanup != nullptr) {
    // Only the first run after a start-up that found a runs folder finds the job; how it ended
    // does not matter.
    if (std::optional<JobHandle> job = m_inputs.cleanup->take()) {
      auto wait = job->wait();
      co_await std::move(wait);
    }
  }

  std::optional<RunContext> context;
  try {
    context.emplace(RunServices{m_inputs.application_id, m_inputs.task_id, m_inputs.config, m_inputs.client},
                    m_inputs.shared, std::move(m_inputs.answers), m_inputs.page_pdf, m_inputs.show_browser,
                    m_inputs.create);
  } catch (const support::RandomSourceFailure&) {
    // Without the random source a run cannot go on; the end-of-task guard makes it cancelled.
    co_return;
  }

  auto work = cycles(*context);
  PortalPhase final_phase = co_await std::move(work);
  auto shutdown = shut_down(m_runtime);
  co_await std::move(shutdown);
  set_run_status(*m_inputs.shared, std::move(final_phase));
}

asio::awaitable<PortalPhase> PortalRun::cycles(RunContext& context) {
  const RunSettings& settings = m_inputs.settings;
  zirvan::RuntimeEnvironment environment;
  environment.executor = co_await asio::this_coro::executor;
  environment.blocking_pool = settings.blocking_pool;
  environment.limits = settings.runtime_limits;
  environment.cleanup = clean_up_run_folder;
  FillSettings fill_settings{settings.status_poll, settings.error_lines};
  const auto error_lines = [&settings] {
    return settings.error_lines ? services::ErrorLines(settings.error_lines) : services::standard_error_lines();
  };
  int loss_count = 0;

  for (;;) {
    context.stage = FailureStage::before;
    context.wait_ended = false;
    if (loss_count == 0) {
      set_run_status(*context.shared, phase::Starting{});
    } else {
      set_run_status(*context.shared, phase::Reconnecting{});
    }

    const Tokens tokens = current_run_tokens(*context.shared);
    auto prepare = services::prepare_cycle(context, tokens);
    tl::expected<services::CycleInputs, PortalPhase> prepared = co_await std::move(prepare);
    if (!prepared) co_return std::move(prepared.error());

    if (!m_runtime) {
      // A cancel while the runtime starts stops the run; other answers mean nothing yet.
      zirvan::ChannelAnswerWatch<Answer, CancelTest> watch(context.answers, context.cancel_requested,
                                                           &is_cancel_answer);
      auto start = start_runtime(*m_inputs.config, prepared->claims, environment, &watch);
      tl::expected<zirvan::RuntimeClient, LaunchFailure> started = co_await std::move(start);
      if (!started) {
        if (started.error() == LaunchFailure::cancelled) {
          // The task was issued: its end is recorded as a cancelled task's.
          auto record = services::record_cancelled(context, current_run_tokens(*context.shared), error_lines());
          co_await std::move(record);
        }
        RunNext next = after_launch_failure(context, loss_count, started.error());
        if (auto* end = std::get_if<run_next::End>(&next)) co_return std::move(end->phase);
        continue;
      }
      m_runtime.emplace(std::move(*started));
    }

    auto fill =
        fill_task(context, *m_runtime, std::move(prepared->payload), std::move(prepared->issued), fill_settings);
    FillOutcome outcome = co_await std::move(fill);
    RunNext next = after_fill(context, loss_count, std::move(outcome));

    const auto* cycle = std::get_if<run_next::NewCycle>(&next);
    if (cycle == nullptr || !cycle->keep_runtime) {
      auto shutdown = shut_down(m_runtime);
      co_await std::move(shutdown);
    }
    if (auto* end = std::get_if<run_next::End>(&next)) co_return std::move(end->phase);
    if (cycle != nullptr) continue;

    // needs_relogin: the representative fixes the stored login and answers relogin.
    set_run_status(*context.shared, phase::NeedsLogin{LoginReason::rejected});
    auto wait = wait_for_fixed_login(context.answers);
    if (!co_await std::move(wait)) co_return phase::Cancelled{};
  }
}

}  // namespace

asio::awaitable<void> portal_run(RunInputs inputs) {
  PortalRun run(inputs);
  auto work = run.run();
  co_await std::move(work);
}

}  // namespace quillet::portal
