/*
 * Gives each command call at most one answer, whichever thread it comes from. Reply shares a State
 * holding the sink; resolve, reject and the destructor all compete for that sink through take(),
 * and the first one wins. A Reply destroyed unanswered rejects with the dropped text, so the page
 * is not left waiting.
 */
#include <mutex>

#include "protocol.hpp"
#include "quillet/framework/command.hpp"

namespace quillet::framework {

struct Reply::State {
  std::mutex mutex;
  bool answered = false;
  Sink sink;

  // Takes the sink once; the caller runs it outside the lock.
  Sink take() {
    std::lock_guard lock(mutex);
    // An empty sink tells the caller that the answer was already given, so later answers are
    // ignored.
    if (answered) return {};
    answered = true;
    return std::move(sink);
  }
};

Bytes answer_body(const Answer& answer) {
  if (const auto* bytes = std::get_if<Bytes>(&answer)) return *bytes;
  // Invalid UTF-8 inside strings is replaced, where the default dump would throw.
  const std::string text = std::get<Json>(answer).dump(-1, ' ', false, Json::error_handler_t::replace);
  return Bytes(text.begin(), text.end());
}

Reply::Reply(Sink sink) : m_state(std::make_shared<State>()) { m_state->sink = std::move(sink); }

Reply::Reply(Reply&&) noexcept = default;

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    Reply dropped(std::move(*this));  // an unanswered call that is replaced is answered as dropped
    m_state = std::move(other.m_state);
  }
  return *this;
}

Reply::~Reply() {
  // A moved-from Reply has no state and so owes no answer.
  if (!m_state) return;
  if (auto sink = m_state->take()) sink(false, Json(std::string(detail::k_reply_dropped)));
}

void Reply::resolve(Answer answer) {
  if (!m_state) return;
  if (auto sink = m_state->take()) sink(true, std::move(answer));
}

void Reply::reject(std::string text) {
  if (!m_state) return;
  if (auto sink = m_state->take()) sink(false, Json(std::move(text)));
}

bool Reply::answered() const {
  if (!m_state) return true;
  std::lock_guard lock(m_state->mutex);
  return m_state->answered;
}

}  // namespace quillet::framework
