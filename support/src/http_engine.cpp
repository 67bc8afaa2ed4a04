// The engine's work that both drivers share: commands applied to the multi handle, the pool's
// connection bound, the end of each transfer, and the decoding thread for large bodies.
#include "http_engine.hpp"

namespace quillet::support {

using Transfer = HttpResponse::Transfer;

HttpClient::Impl::Impl(HttpClientSettings s) : settings(std::move(s)) {}

HttpClient::Impl::~Impl() {
  {
    std::lock_guard lock(m_decode_mutex);
    m_decode_stopping = true;
  }
  m_decode_wake.notify_all();
  if (m_decode_thread.joinable()) m_decode_thread.join();
  if (multi != nullptr) curl_multi_cleanup(multi);
}

bool HttpClient::Impl::queue(Command c, bool* first) {
  {
    std::lock_guard lock(mutex);
    if (!stopping) {
      if (first != nullptr) *first = commands.empty();
      commands.push_back(std::move(c));
      return true;
    }
  }
  if (c.op == Op::add) fail_transfer(*c.transfer, detail::k_client_closed);
  return false;
}

void HttpClient::Impl::apply_queued() {
  std::vector<Command> batch;
  {
    std::lock_guard lock(mutex);
    batch.swap(commands);
  }
  for (auto& c : batch) apply(c);
}

void HttpClient::Impl::apply(Command& c) {
  auto& t = c.transfer;
  switch (c.op) {
    case Op::add:
      if (!detail::configure(settings, t.get())) {
        fail_transfer(*t, "out of memory");
      } else if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
        fail_transfer(*t, "could not start the request");
      } else {
        t->dirty_list = &m_dirty;
        m_active.emplace(t->easy, t);
      }
      break;
    case Op::resume:
      if (t->easy != nullptr && m_active.count(t->easy) != 0) curl_easy_pause(t->easy, CURLPAUSE_CONT);
      break;
    case Op::cancel:
      if (t->easy != nullptr && m_active.count(t->easy) != 0) {
        detach(t);
        fail_transfer(*t, "request cancelled");
      }
      break;
  }
  follow_in_flight();
}

void HttpClient::Impl::fail_transfer(Transfer& t, std::string text) {
  std::unique_lock lock(t.mutex);
  if (!t.finished && !t.failure) t.failure = std::move(text);
  t.notify(lock);
}

// Ends a transfer's part in the pool; its easy handle is released here, on the engine's thread.
void HttpClient::Impl::detach(const std::shared_ptr<Transfer>& t) {
  curl_multi_remove_handle(multi, t->easy);
  m_active.erase(t->easy);
  // A secret transfer's handle is not handed on to another transfer.
  detail::release_easy_handle(t->easy, !t->wipe);
  t->easy = nullptr;
}

void HttpClient::Impl::finish(CURL* easy, CURLcode code) {
  auto it = m_active.find(easy);
  if (it == m_active.end()) return;
  auto t = it->second;
  detach(t);
  std::unique_lock lock(t->mutex);
  if (code == CURLE_OK && !t->head_ready) {
    // The connection closed inside the head: an incomplete head is not a reply.
    if (!t->failure) t->failure = "connection closed before the reply head was complete";
  } else if (code != CURLE_OK) {
    if (!t->failure)
      t->failure = t->error_buffer[0] != '\0' ? std::string(t->error_buffer) : std::string(curl_easy_strerror(code));
  } else if (t->decode_elsewhere()) {
    lock.unlock();
    decode_later(std::move(t));
    return;
  } else {
    t->complete_locked();
  }
  t->notify(lock);
}

void HttpClient::Impl::decode_later(std::shared_ptr<Transfer> t) {
  std::lock_guard lock(m_decode_mutex);
  m_decode_queue.push_back(std::move(t));
  m_decode_wake.notify_one();
  if (m_decode_thread.joinable()) return;
  m_decode_thread = std::thread([this] {
    for (;;) {
      std::unique_lock queue_lock(m_decode_mutex);
      m_decode_wake.wait(queue_lock, [this] { return m_decode_stopping || !m_decode_queue.empty(); });
      if (m_decode_queue.empty()) return;
      auto next = std::move(m_decode_queue.front());
      m_decode_queue.pop_front();
      queue_lock.unlock();
      std::unique_lock transfer_lock(next->mutex);
      if (m_decode_stopping && !next->failure) next->failure = detail::k_client_closed;
      if (!next->failure) next->complete_locked();
      next->notify(transfer_lock);
    }
  });
}

void HttpClient::Impl::after_round() {
  std::vector<std::pair<CURL*, CURLcode>> ended;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg == CURLMSG_DONE) ended.emplace_back(msg->easy_handle, msg->data.result);
  }
  for (const auto& [easy, code] : ended) finish(easy, code);
  std::vector<CURL*> news;
  news.swap(m_dirty);
  for (CURL* easy : news) {
    auto it = m_active.find(easy);
    if (it == m_active.end()) continue;  // finished: its reader was woken then
    auto t = it->second;
    std::unique_lock lock(t->mutex);
    t->dirty = false;
    t->notify(lock);
  }
}

// The engine's bound counts the connections in use too, and closes one as each transfer ends
// while it is over the bound: a burst of more requests than idle connections would reconnect for
// almost every request. The bound follows the most transfers in flight of the last two seconds,
// so connections stay in use through a burst (whose requests arrive one by one), and falls back
// to the idle bound after it (the oldest idle connections close as transfers end).
void HttpClient::Impl::follow_in_flight() {
  const auto now = std::chrono::steady_clock::now();
  if (m_active.size() >= m_peak_in_flight || now - m_peak_seen > std::chrono::seconds(2)) {
    m_peak_in_flight = m_active.size();
    m_peak_seen = now;
  }
  const long bound = static_cast<long>(settings.max_idle_per_host * settings.expected_hosts + m_peak_in_flight);
  if (bound != m_connection_bound) {
    m_connection_bound = bound;
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, bound);
  }
}

void HttpClient::Impl::close_transfers() {
  std::vector<Command> pending;
  {
    std::lock_guard lock(mutex);
    stopping = true;
    pending.swap(commands);
  }
  for (auto& c : pending) {
    if (c.op == Op::add) fail_transfer(*c.transfer, detail::k_client_closed);
  }
  while (!m_active.empty()) {
    auto t = m_active.begin()->second;
    detach(t);
    fail_transfer(*t, detail::k_client_closed);
  }
}

}  // namespace quillet::support
