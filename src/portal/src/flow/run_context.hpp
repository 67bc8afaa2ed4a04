#pragma once
// A portal run's working state, kept by the run's task for all its cycles and lent to the fill
// driver; and the two records that pass between the run and the fill driver: the task the
// account service issued, and the outcome of one fill. A context belongs to one task and is
// never shared with another task or thread.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "quillet/portal/registry.hpp"
#include "quillet/portal/run_shared.hpp"
#include "quillet/portal/status.hpp"
#include "quillet/support/result.hpp"

namespace quillet::support {
class HttpClient;
}

namespace quillet::portal {

/// What every service call of a run needs: the case and its task, the configuration and the
/// portal HTTP client.
struct RunServices {
  std::string application_id;
  std::string task_id;
  std::shared_ptr<const PortalConfig> config;
  std::shared_ptr<support::HttpClient> client;
};

struct RunContext {
  /// A context at its starting values; `hash_keys` are drawn from the random source (throws
  /// support::RandomSourceFailure when it fails: a run cannot go on without it).
  RunContext(RunServices services, std::shared_ptr<RunShared> shared, AnswerReceiver answers,
             std::optional<PagePdfTarget> page_pdf_target, bool show_browser, CreateConfirmation create_mode);

  // Written once, by the run.
  RunServices services;
  std::shared_ptr<RunShared> shared;
  AnswerReceiver answers;
  std::optional<PagePdfTarget> page_pdf_target;
  bool show_browser = false;
  std::array<std::uint64_t, 2> hash_keys{};

  // The run's and the fill driver's working state.
  CreateConfirmation create_mode = CreateConfirmation::ask;
  bool creating = false;
  std::optional<std::string> receipt_id;
  std::optional<std::string> as_of;
  FailureStage stage = FailureStage::before;
  bool wait_ended = false;
  bool next_is_fill = false;
  bool cancel_requested = false;
  std::optional<std::uint64_t> rejected_login;
  std::optional<PortalPhase> pending_phase;
  std::optional<nlohmann::json> saved_readback;
};

/// The start of a fill: nothing that one fill decided (its saved readback, a failure decided
/// before a cancel whose end never came because the runtime was lost) carries into the next.
void begin_fill(RunContext& context);

/// The reply of the task issue.
struct Issued {
  std::string task_id;
  std::string run_id;
  nlohmann::json capsule;
  std::optional<nlohmann::json> preparation;
  std::optional<nlohmann::json> login_capsule;
};

/// {"task_id": text, "run_id": text, "capsule": any, "preparation": any (null = absent),
/// "login_capsule": any (null = absent)}, other keys ignored, or the five values as an array.
/// Fails with the reader's text.
[[nodiscard]] Result<Issued> read_issued(const nlohmann::json& value);

namespace outcome {
/// The fill ended; the run shuts the runtime down, then publishes the phase.
struct Finished {
  PortalPhase phase;
};
/// The runtime gave no reply to a command, or exited during a wait.
struct RuntimeLost {};
/// The released login is the one the portal rejected, or the task ended with the login rejected.
struct NeedsRelogin {};
/// A creation fill completed and the case service asked for a fill of the same task.
struct NextFill {};
}  // namespace outcome

/// What one fill returns to the run.
using FillOutcome = std::variant<outcome::Finished, outcome::RuntimeLost, outcome::NeedsRelogin, outcome::NextFill>;

}  // namespace quillet::portal
