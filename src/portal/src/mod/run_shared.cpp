/*
 * Holds the state that a run's task and the calls about that run share: phase, finishing time,
 * tokens and page PDF. Each has its own mutex, no two are held at once, and readers get copies
 * they can use without a lock. Phase changes go through set_run_status, which also keeps the
 * finishing time.
 */
#include "quillet/portal/run_shared.hpp"

#include "quillet/support/random.hpp"

namespace quillet::portal {

Tokens::~Tokens() {
  support::wipe_secret(tovane);
  support::wipe_secret(zirvan);
}

Answer::~Answer() { support::wipe_secret(value); }

std::string_view name_of(CreateConfirmation value) {
  switch (value) {
    case CreateConfirmation::ask: return "ask";
    case CreateConfirmation::confirmed: return "confirmed";
    case CreateConfirmation::again: return "again";
  }
  // Reached only by a value outside the enumerators, which reads as ask.
  return "ask";
}

RunShared::RunShared(Tokens tokens, Now now, PhaseObserver observer)
    : m_status(phase::Starting{}),
      m_tokens(std::move(tokens)),
      m_now(std::move(now)),
      m_observer(std::move(observer)) {}

void set_run_status(RunShared& shared, PortalPhase phase) {
  const bool live = is_live(phase);
  // Told first, so that whoever sees the phase in place knows the observer has seen it too.
  if (shared.m_observer) shared.m_observer(phase);
  {
    std::lock_guard lock(shared.m_status_mutex);
    shared.m_status = std::move(phase);
  }
  {
    std::lock_guard lock(shared.m_finished_mutex);
    // The first final phase sets the time and later final ones keep it, so the age counts from the
    // first; a live phase clears it.
    if (live) {
      shared.m_finished_at.reset();
    } else if (!shared.m_finished_at) {
      shared.m_finished_at = shared.m_now();
    }
  }
}

PortalPhase run_status_snapshot(const RunShared& shared) {
  std::lock_guard lock(shared.m_status_mutex);
  return shared.m_status;
}

Tokens current_run_tokens(const RunShared& shared) {
  std::lock_guard lock(shared.m_tokens_mutex);
  return shared.m_tokens;
}

void replace_run_tokens(RunShared& shared, Tokens tokens) {
  {
    std::lock_guard lock(shared.m_tokens_mutex);
    std::swap(shared.m_tokens, tokens);
  }
  // `tokens` now holds the old ones, wiped when it goes, outside the lock.
}

std::optional<RunShared::Clock::duration> time_since_finished(const RunShared& shared) {
  std::optional<RunShared::Clock::time_point> at;
  {
    std::lock_guard lock(shared.m_finished_mutex);
    at = shared.m_finished_at;
  }
  // Empty while the run has no finishing time, which is different from a duration of zero.
  if (!at) return std::nullopt;
  return shared.m_now() - *at;
}

std::optional<PagePdf> run_page_pdf(const RunShared& shared) {
  std::lock_guard lock(shared.m_page_pdf_mutex);
  return shared.m_page_pdf;
}

void set_run_page_pdf(RunShared& shared, PagePdf pdf) {
  std::lock_guard lock(shared.m_page_pdf_mutex);
  shared.m_page_pdf = std::move(pdf);
}

void cancel_run_if_live(RunShared& shared) {
  // A run that has already ended keeps its final phase and finishing time.
  if (is_live(run_status_snapshot(shared))) set_run_status(shared, phase::Cancelled{});
}

}  // namespace quillet::portal
