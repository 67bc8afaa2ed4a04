/*
 * Carries one fill from its payload to a FillOutcome. run() first obtains the login if the payload
 * refers to one, then sends the start command and hands the reply to follow(). follow() is a loop
 * over replies: each is either the end of the task, a reason to cancel it, or a need that is
 * published and waited on, and what comes of that supplies the next reply. The run's context
 * carries the shared state, such as the cancel flag, the pending phase and the last readback of a
 * review.
 */
#include "flow/fill_driver.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "flow/fill_steps.hpp"
#include "flow/run_calls.hpp"
#include "flow/task_status.hpp"
#include "quillet/portal/runtime_start.hpp"

namespace quillet::portal {
namespace {

using zirvan::Json;

const nlohmann::json* member(const nlohmann::json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  auto found = record.find(key);
  return found == record.end() ? nullptr : &*found;
}

// Only the boolean true counts; a missing "ok", 1 or "true" is treated as a failed reply.
bool ok_is_true(const nlohmann::json& reply) {
  const nlohmann::json* ok = member(reply, "ok");
  return ok != nullptr && ok->is_boolean() && ok->get<bool>();
}

// Empty when there is no status text. An empty status is neither a task end nor "human_required",
// so follow() cancels the task over it.
std::string status_text(const nlohmann::json& result) {
  const nlohmann::json* status = member(result, "status");
  return status != nullptr && status->is_string() ? status->get<std::string>() : std::string();
}

bool is_task_end(std::string_view status) {
  return status == "completed" || status == "failed" || status == "cancelled";
}

bool is_cancel_answer(const Answer& answer) { return answer.kind == Answer::Kind::cancel; }

using CancelTest = bool (*)(const Answer&);
using AnswersWatch = zirvan::ChannelAnswerWatch<Answer, CancelTest>;

// How a wait for the representative ended.
struct WaitEnd {
  enum class Kind { runtime_lost, task_ended, answer };
  // The default is the outcome that carries no data; the fields below are filled only for the kind
  // named beside them.
  Kind kind = Kind::runtime_lost;
  std::optional<Json> reply;     // task_ended: the poll's terminal reply
  WaitAction action{};           // answer: what it makes the fill do
  std::optional<Answer> answer;  // answer: the answer itself (none for a closed channel)
};

// Stops watching the answer channel when the wait ends, however it ends.
class ChannelWatchScope {
 public:
  ChannelWatchScope(AnswerReceiver& answers, std::shared_ptr<zirvan::Waker> waker) : m_answers(answers) {
    m_answers.watch(std::move(waker));
  }
  // A copy would stop the watch when it is destroyed, while the original still relies on it.
  ChannelWatchScope(const ChannelWatchScope&) = delete;
  ChannelWatchScope& operator=(const ChannelWatchScope&) = delete;
  ~ChannelWatchScope() { m_answers.unwatch(); }

 private:
  AnswerReceiver& m_answers;
};

// The state of a single fill. Its coroutines use `this`, so the object must outlive run(), and it
// is not meant to be run twice: the probe and the released login are used up on the way.
class FillDriver {
 public:
  FillDriver(RunContext& context, const zirvan::RuntimeClient& runtime, services::Payload payload, Issued issued,
             FillSettings settings)
      : m_context(context),
        m_runtime(runtime),
        m_payload(std::move(payload)),
        m_issued(std::move(issued)),
        m_settings(std::move(settings)),
        m_watch(context.answers, context.cancel_requested, &is_cancel_answer),
        m_rotation(std::random_device{}()) {}

  asio::awaitable<FillOutcome> run();

 private:
  // An empty optional means the fill can go on, with the login in m_login; a value is the outcome
  // that ends it.
  asio::awaitable<std::optional<FillOutcome>> release_login();
  asio::awaitable<FillOutcome> follow(std::optional<Json> reply);
  asio::awaitable<FillOutcome> stopped_after_cancel();
  asio::awaitable<FillOutcome> end_of_task(const nlohmann::json& reply);
  asio::awaitable<WaitEnd> wait_for_representative(FillWait wait, bool passcode_epoch_known);

  // For commands during which the answer channel is not watched: the status polls and probes, and
  // the resume after a review.
  asio::awaitable<std::optional<Json>> send_single(zirvan::RuntimeCommand command) {
    auto op = zirvan::send_runtime_command(m_runtime, command);
    co_return co_await std::move(op);
  }
  // Hands m_watch along with the command, so that answers arriving while it is out are looked at,
  // above all a cancel. follow() then finds the cancel in the context's flag.
  asio::awaitable<std::optional<Json>> send_watching(zirvan::RuntimeCommand command) {
    auto op = zirvan::send_command_watching_answers(m_runtime, command, m_issued.task_id, m_watch);
    co_return co_await std::move(op);
  }
  asio::awaitable<std::optional<Json>> cancel_task() {
    auto op = zirvan::cancel_runtime_task(m_runtime, m_issued.task_id, m_watch);
    co_return co_await std::move(op);
  }

  void publish(PortalPhase phase) { set_run_status(*m_context.shared, std::move(phase)); }
  void publish_working() {
    if (m_context.creating) {
      publish(phase::Creating{});
    } else {
      publish(phase::Filling{});
    }
  }
  [[nodiscard]] std::optional<NeedLoginRefs> login_refs() const {
    if (!m_payload.login_refs) return std::nullopt;
    return NeedLoginRefs{m_payload.login_refs->username, m_payload.login_refs->password};
  }

  // Both references are borrowed from the caller of fill_task and must stay valid until the fill
  // has ended.
  RunContext& m_context;
  const zirvan::RuntimeClient& m_runtime;
  services::Payload m_payload;
  Issued m_issued;
  FillSettings m_settings;
  AnswersWatch m_watch;
  std::minstd_rand m_rotation;
  // Set only when a PDF target is given and the run is not creating; follow() passes it along with
  // each reply.
  std::optional<std::filesystem::path> m_page_pdf_path;
  // Kept after the login itself is gone, so that end_of_task() can still tell which login the task
  // was started with.
  std::optional<std::uint64_t> m_login_fingerprint;
  // Filled by release_login() and emptied as soon as the start command is built, so the login is
  // not held here while the task runs.
  std::optional<services::Released> m_login;
  // Never reset: one status probe is allowed per fill, not per failed reply.
  bool m_probe_used = false;
  // The representative asked to stop and the task has been told: a command left unanswered now
  // (the runtime is stopped after the cancel grace) ends the fill cancelled, not as a lost runtime.
  bool m_stopping = false;
};

asio::awaitable<FillOutcome> FillDriver::run() {
  begin_fill(m_context);
  if (m_payload.login_refs) {
    auto release = release_login();
    if (std::optional<FillOutcome> ended = co_await std::move(release)) co_return std::move(*ended);
  }

  publish_working();
  // Set before the start command goes out, so that failures from here on are put down to the
  // portal stage.
  m_context.stage = FailureStage::portal;

  std::optional<std::string> page_pdf_text;
  if (m_context.page_pdf_target && !m_context.creating) {
    m_page_pdf_path = choose_page_pdf_path(*m_context.page_pdf_target);
    if (m_page_pdf_path) page_pdf_text = zirvan::path_text(m_page_pdf_path->native());
  }
  zirvan::RuntimeCommand start =
      task_start_command(m_context, m_issued, m_payload, m_login ? &*m_login : nullptr, std::move(page_pdf_text));
  // The released login lives on only in the command, whose secrets are wiped with it.
  m_login.reset();
  auto send = send_watching(std::move(start));
  std::optional<Json> reply = co_await std::move(send);
  auto follow_up = follow(std::move(reply));
  co_return co_await std::move(follow_up);
}

// The release loop: none once a login is released and may be tried, else the fill's outcome.
asio::awaitable<std::optional<FillOutcome>> FillDriver::release_login() {
  bool payload_fetched_again = false;
  for (;;) {
    auto call = services::release_portal_login(m_context, m_payload, payload_fetched_again);
    services::ReleaseOutcome released = co_await std::move(call);
    if (auto* phase = std::get_if<PortalPhase>(&released)) co_return outcome::Finished{std::move(*phase)};
    if (auto* login = std::get_if<services::Released>(&released)) {
      // Computed before the login is moved into m_login below. If it equals the login already
      // rejected in this context, the fill ends here and no task is started to try it again.
      m_login_fingerprint = login_fingerprint(m_context.hash_keys, login->username, login->password);
      if (m_context.rejected_login == m_login_fingerprint) co_return outcome::NeedsRelogin{};
      m_login.emplace(std::move(*login));
      co_return std::nullopt;
    }
    // No login stored: the representative adds one and answers relogin.
    publish(phase::NeedsLogin{LoginReason::missing});
    auto wait = wait_for_representative(FillWait::login, false);
    WaitEnd end = co_await std::move(wait);
    if (end.kind == WaitEnd::Kind::runtime_lost) co_return outcome::RuntimeLost{};
    // Only a relogin answer leads to another round; another answer, a closed channel or a task
    // that has ended finishes the fill as cancelled.
    if (end.kind == WaitEnd::Kind::task_ended || end.action != WaitAction::relogin) {
      co_return outcome::Finished{phase::Cancelled{}};
    }
    publish(phase::Starting{});
  }
}

// One pass per reply. A pass either returns the outcome or assigns `reply` before continuing; an
// empty reply at the top means that the last command went unanswered.
asio::awaitable<FillOutcome> FillDriver::follow(std::optional<Json> reply) {
  for (;;) {
    if (!reply) {
      // No answer after a cancel was asked for is the expected end of a stopped runtime, so it is
      // recorded as cancelled; without a cancel it means the runtime was lost.
      if (m_stopping || m_context.cancel_requested) {
        auto stopped = stopped_after_cancel();
        co_return co_await std::move(stopped);
      }
      co_return outcome::RuntimeLost{};
    }
    // `result` below refers into this copy, which lives for the whole pass, so assigning a new
    // reply cannot leave it dangling.
    const nlohmann::json value(*reply);
    reply.reset();
    // Done before "ok" is judged, so a failed reply is looked at for its PDF too.
    take_reply_page_pdf(*m_context.shared, value, m_page_pdf_path);

    if (!ok_is_true(value)) {
      // A failed reply may hide a task that has in fact ended, so the first one leads to a status
      // probe. If the probe brings a usable reply, the loop takes that up instead; otherwise, or
      // on a second failed reply, the fill ends with an internal failure.
      if (m_probe_used) co_return outcome::Finished{services::failure_record(m_context, FailureKind::internal)};
      m_probe_used = true;
      auto probe = send_single(zirvan::TaskStatus{m_issued.task_id});
      std::optional<Json> probed = co_await std::move(probe);
      if (probed && read_runtime_reply(nlohmann::json(*probed))) {
        reply = std::move(probed);
        continue;
      }
      co_return outcome::Finished{services::failure_record(m_context, FailureKind::internal)};
    }

    // Gives `result` something to refer to when the reply has none; a null value then yields an
    // empty status.
    static const nlohmann::json no_result;
    const nlohmann::json* found = member(value, "result");
    const nlohmann::json& result = found != nullptr ? *found : no_result;
    const std::string status = status_text(result);

    if (is_task_end(status)) {
      auto end = end_of_task(value);
      co_return co_await std::move(end);
    }
    if (status != "human_required") {
      // The failure is stored before the cancel because the next pass sees only the cancel's
      // reply, which no longer tells why the task was stopped.
      m_context.pending_phase = failed_phase_from_status(FailureKind::fill_failed, m_context, result);
      auto cancel = cancel_task();
      reply = co_await std::move(cancel);
      continue;
    }
    if (m_context.cancel_requested) {
      // A cancel came while the last command was out: the task is stopped, not shown.
      m_context.cancel_requested = false;
      m_stopping = true;
      auto cancel = zirvan::send_command_after_cancel(m_runtime, zirvan::TaskCancel{m_issued.task_id});
      reply = co_await std::move(cancel);
      continue;
    }

    const TaskNeeds needs = classify_needs(result, login_refs());
    // A need that the representative cannot be asked about would leave the task waiting for good,
    // so it is cancelled as an internal failure.
    if (std::holds_alternative<needs::Other>(needs)) {
      m_context.pending_phase = services::failure_record(m_context, FailureKind::internal);
      auto cancel = cancel_task();
      reply = co_await std::move(cancel);
      continue;
    }

    FillWait wait = FillWait::review;
    // Set only for a code need. The send_code and send_resend branches below read it, so they rely
    // on wait_answer_action choosing them for FillWait::code alone.
    std::optional<needs::Code> code;
    if (std::holds_alternative<needs::Review>(needs)) {
      const nlohmann::json* readback = member(result, "readback");
      if (readback != nullptr && readback->is_object()) {
        // Saved for end_of_task(), which falls back on it when the final result has no readback of
        // its own.
        m_context.saved_readback = *readback;
      } else {
        // Without this, an earlier review's readback would be shown now and recorded at the end.
        m_context.saved_readback.reset();
      }
      publish(phase::Review{summarize_readback(m_context.saved_readback ? &*m_context.saved_readback : nullptr),
                            m_context.as_of, m_context.receipt_id});
    } else if (const auto* need = std::get_if<needs::Code>(&needs)) {
      code = *need;
      wait = FillWait::code;
      publish(needs_code_phase(*need));
    } else {
      const auto& facts = std::get<needs::Facts>(needs);
      wait = FillWait::facts;
      publish(phase::NeedsFacts{facts.count, facts.labels, m_context.receipt_id});
    }

    auto waiting = wait_for_representative(wait, code && code->passcode_epoch.has_value());
    WaitEnd end = co_await std::move(waiting);
    if (end.kind == WaitEnd::Kind::runtime_lost) co_return outcome::RuntimeLost{};
    if (end.kind == WaitEnd::Kind::task_ended) {
      // The poll's terminal reply goes through the same path as a command's reply, so the next
      // pass ends the task with it.
      m_context.wait_ended = true;
      reply = std::move(end.reply);
      continue;
    }
    switch (end.action) {
      case WaitAction::send_code: {
        publish_working();
        // From here on a failure is put down to the time after the code, not to the portal stage
        // set in run().
        m_context.stage = FailureStage::after_code;
        zirvan::TaskResumeSecrets resume;
        resume.task_id = m_issued.task_id;
        resume.secrets.pairs.emplace_back(code->fact_ref, end.answer->value);
        // Dropped before the wait below, so that the code does not stay in this frame while the
        // command is out.
        end.answer.reset();
        auto send = send_watching(std::move(resume));
        reply = co_await std::move(send);
        break;
      }
      case WaitAction::send_resend: {
        publish_working();
        // The epoch goes back to the runtime with the request; 0 stands in when the need named
        // none.
        auto send = send_watching(
            zirvan::TaskResumeAction{m_issued.task_id, "request_passcode_resend", code->passcode_epoch.value_or(0)});
        reply = co_await std::move(send);
        break;
      }
      case WaitAction::resume_review: {
        // A resume without any secret pairs: it only tells the task to go on after the review.
        zirvan::TaskResumeSecrets resume;
        resume.task_id = m_issued.task_id;
        auto send = send_single(std::move(resume));
        reply = co_await std::move(send);
        break;
      }
      // A cancel, a closed channel or an action that does not fit the wait stops the task.
      // m_stopping is set first, so that a cancel left unanswered ends as cancelled and not as a
      // lost runtime.
      default: {
        m_stopping = true;
        auto cancel = cancel_task();
        reply = co_await std::move(cancel);
        break;
      }
    }
  }
}

// The task was cancelled and the runtime did not say how it ended: it is recorded as cancelled.
asio::awaitable<FillOutcome> FillDriver::stopped_after_cancel() {
  // Copies the configured sink, because the move below must not empty the settings; without one,
  // the standard error lines are used.
  services::ErrorLines lines =
      m_settings.error_lines ? services::ErrorLines(m_settings.error_lines) : services::standard_error_lines();
  auto record = services::record_cancelled(m_context, current_run_tokens(*m_context.shared), std::move(lines));
  co_await std::move(record);
  co_return outcome::Finished{phase::Cancelled{}};
}

// `reply` lives in follow()'s frame, which stays suspended until this coroutine is done, so the
// reference holds across the await.
asio::awaitable<FillOutcome> FillDriver::end_of_task(const nlohmann::json& reply) {
  m_context.next_is_fill = false;
  const nlohmann::json* found = member(reply, "result");
  // Null when the reply has no result; the steps below then work with an empty result rather than
  // failing.
  const nlohmann::json result = found != nullptr ? *found : nlohmann::json();
  std::optional<nlohmann::json> readback;
  // The final result's own readback wins over the one saved at the last review, and the saved one
  // may be empty too.
  if (const nlohmann::json* own = member(result, "readback"); own != nullptr && own->is_object()) {
    readback = *own;
  } else {
    readback = m_context.saved_readback;
  }
  std::optional<nlohmann::json> server_identity;
  if (const nlohmann::json* identity = member(reply, "server_identity"); identity != nullptr && identity->is_object()) {
    server_identity = *identity;
  }

  services::ErrorLines lines =
      m_settings.error_lines ? services::ErrorLines(m_settings.error_lines) : services::standard_error_lines();
  auto record = services::record_results(m_context, current_run_tokens(*m_context.shared), result, server_identity,
                                         readback, std::move(lines));
  // The results are recorded before the closing phase is worked out and handed back, so a caller
  // that sees the outcome finds the recording finished.
  co_await std::move(record);

  PortalPhase phase = task_end_phase(m_context, result, readback ? &*readback : nullptr);
  co_return task_end_outcome(m_context, result, m_login_fingerprint, std::move(phase));
}

// Waits for whichever comes first: the runtime's exit, an answer that matters for this wait, or a
// poll showing that the task has ended. It looks at all three, and sleeps only when a round
// brought nothing new.
asio::awaitable<WaitEnd> FillDriver::wait_for_representative(FillWait wait, bool passcode_epoch_known) {
  using Clock = std::chrono::steady_clock;
  // Shared because the timer's handler may still run after this coroutine has returned; its copy
  // keeps the waker alive until then.
  auto waker = std::make_shared<zirvan::Waker>();
  ChannelWatchScope watching_answers(m_context.answers, waker);
  zirvan::RuntimeExitWatch watching_exit(m_runtime, waker);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::optional<Clock::time_point> armed_for;
  // Due at once, so a task that ended before the wait began is noticed in the first round.
  Clock::time_point next_poll = Clock::now();

  for (;;) {
    bool progressed = false;
    // The three things of a wait, looked at in a rotation whose start is drawn each time.
    const auto first = static_cast<int>(m_rotation() % 3);
    for (int i = 0; i < 3; ++i) {
      switch ((first + i) % 3) {
        case 0:
          if (watching_exit.fired()) co_return WaitEnd{WaitEnd::Kind::runtime_lost, std::nullopt, {}, std::nullopt};
          break;
        case 1: {
          auto taken = m_context.answers.try_take();
          // Nothing taken and the channel still open: there is no answer yet. A closed channel
          // goes on with a null answer, so that wait_answer_action decides what its end means.
          if (!taken.value && !taken.closed) break;
          const WaitAction action =
              wait_answer_action(wait, taken.value ? &*taken.value : nullptr, passcode_epoch_known);
          if (action != WaitAction::keep_waiting) {
            co_return WaitEnd{WaitEnd::Kind::answer, std::nullopt, action, std::move(taken.value)};
          }
          progressed = true;  // dropped; there may be more
          break;
        }
        default: {
          if (Clock::now() < next_poll) break;
          // Counted from the last due time, not from now, so slow polls do not shift the schedule.
          // With an interval of 2 s and a poll that takes 5 s, the next one is already overdue and
          // follows in the next round.
          next_poll += m_settings.status_poll;
          auto poll = send_single(zirvan::TaskStatus{m_issued.task_id});
          std::optional<Json> polled = co_await std::move(poll);
          // A reply that does not show the end of the task, or no reply at all, is ignored; a lost
          // runtime is left to the exit watch.
          if (polled && read_runtime_reply(nlohmann::json(*polled))) {
            co_return WaitEnd{WaitEnd::Kind::task_ended, std::move(polled), {}, std::nullopt};
          }
          progressed = true;
          break;
        }
      }
    }
    // Looks again before sleeping, since more answers may be queued or another poll may be due.
    if (progressed) continue;
    // Rounds woken by something else leave next_poll unchanged, and the running timer is then kept
    // as it is.
    if (armed_for != next_poll) {
      armed_for = next_poll;
      timer.expires_at(next_poll);
      timer.async_wait([waker](const std::error_code& error) {
        // Moving or destroying the timer completes the old wait with an error, which must not
        // count as a wake-up.
        if (!error) waker->fire();
      });
    }
    co_await waker->wait();
  }
}

}  // namespace

asio::awaitable<FillOutcome> fill_task(RunContext& context, const zirvan::RuntimeClient& runtime,
                                       services::Payload payload, Issued issued, FillSettings settings) {
  // The driver lives in this coroutine's frame, so it stays alive until run() has finished.
  FillDriver driver(context, runtime, std::move(payload), std::move(issued), std::move(settings));
  auto run = driver.run();
  co_return co_await std::move(run);
}

}  // namespace quillet::portal
