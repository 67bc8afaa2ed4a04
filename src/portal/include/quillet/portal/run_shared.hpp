#pragma once
// What a portal run shares with the portal commands: its phase, its current tokens, when it
// finished, and its saved page PDF, each behind a lock of its own; and the values that pass from
// the interface to a run (tokens, start options, answers). Every function may be called from any
// thread; none holds a lock longer than a copy or a replacement.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "quillet/portal/status.hpp"
#include "quillet/zirvan/channel.hpp"

namespace quillet::portal {

/// The two application tokens a run works with. Secrets: wiped when destroyed.
struct Tokens {
  std::string tovane;
  std::string zirvan;

  Tokens() = default;
  Tokens(std::string tovane_token, std::string zirvan_token)
      : tovane(std::move(tovane_token)), zirvan(std::move(zirvan_token)) {}
  Tokens(const Tokens&) = default;
  Tokens(Tokens&&) noexcept = default;
  Tokens& operator=(const Tokens&) = default;
  Tokens& operator=(Tokens&&) noexcept = default;
  ~Tokens();
};

/// How a run confirms the creation of a new portal case.
enum class CreateConfirmation { ask, confirmed, again };
[[nodiscard]] std::string_view name_of(CreateConfirmation value);

/// The options of `portal_start`.
struct StartOptions {
  bool show_browser = false;
  std::optional<std::string> page_pdf;
  CreateConfirmation create = CreateConfirmation::ask;
};

/// Where a run saves the filled page: the effective save folder and the safe file name.
struct PagePdfTarget {
  std::filesystem::path folder;
  std::string file_name;
  friend bool operator==(const PagePdfTarget&, const PagePdfTarget&) = default;
};

/// The representative's reply to a waiting run. A code's value is a secret: wiped when destroyed.
struct Answer {
  enum class Kind { code, resend, relogin, finish, cancel };
  Kind kind = Kind::cancel;
  std::string value;  ///< the code or security answer; empty for the other kinds

  Answer() = default;
  explicit Answer(Kind k, std::string v = {}) : kind(k), value(std::move(v)) {}
  Answer(const Answer&) = default;
  Answer(Answer&&) noexcept = default;
  Answer& operator=(const Answer&) = default;
  Answer& operator=(Answer&&) noexcept = default;
  ~Answer();
};

/// The run's answer channel: unbounded, first in first out; the registry keeps the sending side,
/// the run's task the receiving side.
using AnswerSender = zirvan::ChannelSender<Answer>;
using AnswerReceiver = zirvan::ChannelReceiver<Answer>;

/// The state shared by a run's task and the commands. Lock order: the registry lock first, then
/// at most one of these four at a time.
class RunShared {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  /// Told of every phase published, in order, just before it is in place (on the run's thread).
  using PhaseObserver = std::function<void(const PortalPhase&)>;

  /// Phase starting, the given tokens, no finished time, no page PDF. `now` gives the time for
  /// finished_at (tests pass their own clock); `observer`, when given, sees every phase published.
  explicit RunShared(Tokens tokens, Now now = Clock::now, PhaseObserver observer = {});
  RunShared(const RunShared&) = delete;
  RunShared& operator=(const RunShared&) = delete;

 private:
  friend void set_run_status(RunShared&, PortalPhase);
  friend PortalPhase run_status_snapshot(const RunShared&);
  friend Tokens current_run_tokens(const RunShared&);
  friend void replace_run_tokens(RunShared&, Tokens);
  friend std::optional<Clock::duration> time_since_finished(const RunShared&);
  friend std::optional<PagePdf> run_page_pdf(const RunShared&);
  friend void set_run_page_pdf(RunShared&, PagePdf);

  mutable std::mutex m_status_mutex;
  PortalPhase m_status;
  mutable std::mutex m_tokens_mutex;
  Tokens m_tokens;
  mutable std::mutex m_finished_mutex;
  std::optional<Clock::time_point> m_finished_at;
  mutable std::mutex m_page_pdf_mutex;
  std::optional<PagePdf> m_page_pdf;
  Now m_now;
  PhaseObserver m_observer;
};

/// Publishes `phase`. A live phase clears the finished time; a final one sets it when it is not
/// set yet (a second final phase keeps the first time).
void set_run_status(RunShared& shared, PortalPhase phase);
/// A copy of the phase.
[[nodiscard]] PortalPhase run_status_snapshot(const RunShared& shared);
/// A copy of both tokens.
[[nodiscard]] Tokens current_run_tokens(const RunShared& shared);
/// Replaces both tokens; the run uses them from its next copy on.
void replace_run_tokens(RunShared& shared, Tokens tokens);
/// Time since the run reached its final phase; none while it is live.
[[nodiscard]] std::optional<RunShared::Clock::duration> time_since_finished(const RunShared& shared);
/// A copy of the saved page PDF.
[[nodiscard]] std::optional<PagePdf> run_page_pdf(const RunShared& shared);
/// Replaces the saved page PDF.
void set_run_page_pdf(RunShared& shared, PagePdf pdf);
/// The end-of-task guard: a run whose task is gone while its phase is live becomes cancelled.
void cancel_run_if_live(RunShared& shared);

}  // namespace quillet::portal
