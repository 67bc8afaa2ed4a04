// The engine on the GLib main loop of the thread that owns the default main context: one source
// watches the engine's sockets and its timer, so a request started on that thread is sent by the
// loop's next turn and its reply is handed over there, with no other thread between. Past a few
// requests in flight, an I/O-thread helper takes about half of the further requests, so that the
// network work of a burst goes on in two threads, and hands its replies back to the loop in batches.
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

#include "http_engine.hpp"

namespace quillet::support {

namespace {

class MainLoopEngine;

struct EngineSource {
  GSource base;
  MainLoopEngine* engine;
};

class MainLoopEngine final : public HttpClient::Impl {
 public:
  using Impl::Impl;

  ~MainLoopEngine() override { close(); }

  Result<void> start() {
    // The helper's pool keeps the idle connections this engine does not.
    HttpClientSettings helper_settings = settings;
    helper_settings.max_idle_per_host = std::max<std::size_t>(1, settings.max_idle_per_host - 1);
    settings.max_idle_per_host = 1;
    auto helper = detail::start_io_thread(std::move(helper_settings));
    if (!helper) return tl::make_unexpected(helper.error());
    m_helper = std::move(*helper);
    multi = detail::new_multi(settings);
    if (multi == nullptr) return fail("cannot start the HTTP engine");
    static GSourceFuncs funcs = {&prepare, &check, &dispatch, nullptr, nullptr, nullptr};
    m_context = g_main_context_default();
    m_source = g_source_new(&funcs, sizeof(EngineSource));
    reinterpret_cast<EngineSource*>(m_source)->engine = this;
    g_source_set_priority(m_source, G_PRIORITY_DEFAULT);
    g_source_set_name(m_source, "quillet-http");
    g_source_attach(m_source, m_context);
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    return {};
  }

  void submit(Command c) override {
    if (g_main_context_is_owner(m_context) != FALSE) {
      // On the loop's own thread: added now, sent by the loop's next turn (the engine's timer asks
      // for it), together with every other request added before that turn.
      bool closed = false;
      {
        std::lock_guard lock(mutex);
        closed = stopping;
      }
      if (closed) {
        (void)queue(std::move(c));  // fails an added transfer
        return;
      }
      if (c.op == Op::add && c.transfer->collect && !keep_here()) {
        hand_to_helper(std::move(c.transfer));
        return;
      }
      if (m_dispatching) {
        (void)queue(std::move(c));
        m_queued.store(true);
        return;
      }
      apply(c);
      return;
    }
    if (!queue(std::move(c))) return;
    m_queued.store(true);
    g_main_context_wakeup(m_context);
  }

  void close() override {
    if (m_source == nullptr) return;
    if (m_helper) m_helper->close();
    deliver(G_MAXINT64);
    close_transfers();
    // The engine's own clean-up, later, closes its sockets without this source.
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, nullptr);
    g_source_destroy(m_source);
    g_source_unref(m_source);
    m_source = nullptr;
    m_polls.clear();
  }

 private:
  // Requests started on the loop's thread go through this engine while it has fewer than this many
  // in flight: a small request then costs no hand-off between threads.
  static constexpr std::size_t k_in_flight_here = 2;
  // Past that, a request stays here while this engine has fewer in flight than the helper (and
  // fewer than this many), else it goes to the helper: a burst is shared out about half each, so
  // that the two threads' network work goes on side by side, while the loop's own share stays
  // bounded and each of its turns does at most about k_turn_us of it.
  static constexpr std::size_t k_most_here = 32;

  [[nodiscard]] bool keep_here() const {
    const std::size_t here = in_flight();
    return here < k_in_flight_here || (here < m_helper_in_flight && here < k_most_here);
  }

  struct Delivery {
    std::mutex mutex;
    std::deque<std::pair<std::function<void(CollectedResponse)>, CollectedResponse>> ready;
    std::atomic<bool> pending{false};
  };

  void hand_to_helper(std::shared_ptr<HttpResponse::Transfer> t) {
    ++m_helper_in_flight;
    t->client = m_helper;
    // Answered on the helper's thread, delivered on the loop's: one wake-up for all that arrive
    // before the loop's next turn.
    t->done = [delivery = m_delivery, context = m_context, done = std::move(t->done)](CollectedResponse r) mutable {
      bool first = false;
      {
        std::lock_guard lock(delivery->mutex);
        first = delivery->ready.empty();
        delivery->ready.emplace_back(std::move(done), std::move(r));
      }
      delivery->pending.store(true);
      if (first) g_main_context_wakeup(context);
    };
    m_helper->submit({Op::add, std::move(t)});
  }

  // Hands the helper's replies on until the turn's time is up; the rest wait for the next turn.
  void deliver(gint64 until) {
    if (!m_delivery->pending.load()) return;
    for (;;) {
      std::pair<std::function<void(CollectedResponse)>, CollectedResponse> next;
      {
        std::lock_guard lock(m_delivery->mutex);
        if (m_delivery->ready.empty()) {
          m_delivery->pending.store(false);
          return;
        }
        next = std::move(m_delivery->ready.front());
        m_delivery->ready.pop_front();
      }
      --m_helper_in_flight;
      next.first(std::move(next.second));
      if (g_get_monotonic_time() >= until) return;
    }
  }

  // The engine's timer is kept here and read by the loop in each turn's prepare and check, and its
  // sockets' events are written into their poll records in place: setting a source's ready time or
  // changing a watched descriptor through GLib wakes the loop every time, which the engine asks
  // for several times per request.
  [[nodiscard]] bool timer_due(gint64 now) const { return m_deadline != -1 && m_deadline <= now; }

  static MainLoopEngine& of(GSource* source) { return *reinterpret_cast<EngineSource*>(source)->engine; }

  static gboolean prepare(GSource* source, gint* timeout) {
    auto& self = of(source);
    *timeout = -1;
    if (self.m_queued.load() || self.m_delivery->pending.load()) return TRUE;
    if (self.m_deadline == -1) return FALSE;
    const gint64 left = self.m_deadline - g_get_monotonic_time();
    if (left <= 0) return TRUE;
    *timeout = static_cast<gint>((left + 999) / 1000);
    return FALSE;
  }

  static gboolean check(GSource* source) {
    auto& self = of(source);
    if (self.m_queued.load() || self.m_delivery->pending.load() || self.timer_due(g_get_monotonic_time())) return TRUE;
    for (const auto& [fd, poll] : self.m_polls) {
      if (poll->revents != 0) return TRUE;
    }
    return FALSE;
  }

  static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
    of(source).run_round();
    return G_SOURCE_CONTINUE;
  }

  // One turn of the loop does at most about this much of the engine's work, so that the window's
  // own sources come in between, however much a burst of replies or a large body brings at once.
  static constexpr gint64 k_turn_us = 2000;

  void run_round() {
    m_dispatching = true;
    const gint64 until = g_get_monotonic_time() + k_turn_us;
    deliver(until);
    if (m_queued.exchange(false)) apply_queued();
    int running = 0;
    if (timer_due(g_get_monotonic_time())) {
      m_deadline = -1;
      curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
    }
    std::vector<std::pair<curl_socket_t, int>> ready;
    for (const auto& [fd, poll] : m_polls) {
      int mask = 0;
      if ((poll->revents & (G_IO_IN | G_IO_HUP)) != 0) mask |= CURL_CSELECT_IN;
      if ((poll->revents & G_IO_OUT) != 0) mask |= CURL_CSELECT_OUT;
      if ((poll->revents & G_IO_ERR) != 0) mask |= CURL_CSELECT_ERR;
      poll->revents = 0;
      if (mask != 0) ready.emplace_back(fd, mask);
    }
    // A socket left out stays ready and is taken in the next turn.
    for (const auto& [fd, mask] : ready) {
      curl_multi_socket_action(multi, fd, mask, &running);
      if (g_get_monotonic_time() >= until) break;
    }
    after_round();
    // The engine tells its timer only when it changes; asked here, the loop always has it.
    long timeout_ms = -1;
    curl_multi_timeout(multi, &timeout_ms);
    m_deadline = timeout_ms < 0 ? -1 : g_get_monotonic_time() + gint64{timeout_ms} * 1000;
    m_dispatching = false;
  }

  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto& self = *static_cast<MainLoopEngine*>(user);
    auto it = self.m_polls.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (it != self.m_polls.end()) {
        g_source_remove_poll(self.m_source, it->second.get());
        self.m_polls.erase(it);
      }
      return 0;
    }
    gushort events = G_IO_ERR | G_IO_HUP;
    if ((what & CURL_POLL_IN) != 0) events |= G_IO_IN;
    if ((what & CURL_POLL_OUT) != 0) events |= G_IO_OUT;
    if (it != self.m_polls.end()) {
      it->second->events = events;  // read by the loop's next turn
      return 0;
    }
    auto poll = std::make_unique<GPollFD>(GPollFD{fd, events, 0});
    g_source_add_poll(self.m_source, poll.get());
    self.m_polls.emplace(fd, std::move(poll));
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto& self = *static_cast<MainLoopEngine*>(user);
    self.m_deadline = timeout_ms < 0 ? -1 : g_get_monotonic_time() + gint64{timeout_ms} * 1000;
    return 0;
  }

  GMainContext* m_context = nullptr;
  GSource* m_source = nullptr;
  // Loop thread only: the watched sockets, the engine's deadline, whether a turn is under way.
  std::unordered_map<curl_socket_t, std::unique_ptr<GPollFD>> m_polls;
  gint64 m_deadline = -1;
  bool m_dispatching = false;
  std::atomic<bool> m_queued{false};
  std::shared_ptr<HttpClient::Impl> m_helper;
  std::size_t m_helper_in_flight = 0;  // handed to the helper, not yet delivered (loop thread only)
  std::shared_ptr<Delivery> m_delivery = std::make_shared<Delivery>();
};

}  // namespace

namespace detail {

Result<std::shared_ptr<HttpClient::Impl>> start_on_main_loop(HttpClientSettings s) {
  auto engine = std::make_shared<MainLoopEngine>(std::move(s));
  if (auto started = engine->start(); !started) return tl::make_unexpected(started.error());
  return std::shared_ptr<HttpClient::Impl>(std::move(engine));
}

}  // namespace detail

}  // namespace quillet::support
