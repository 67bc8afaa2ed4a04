// The engine on an I/O thread of its own: commands arrive through a queue and a wake-up of the
// engine's poll; each round applies them, lets the engine work and hands the news on.
#include "http_engine.hpp"

namespace quillet::support {

namespace {

class IoThreadEngine final : public HttpClient::Impl {
 public:
  using Impl::Impl;

  ~IoThreadEngine() override { close(); }

  Result<void> start() {
    multi = detail::new_multi(settings);
    if (multi == nullptr) return fail("cannot start the HTTP engine");
    try {
      m_thread = std::thread([this] { run(); });
    } catch (const std::exception& e) {
      return fail(std::string("cannot start the HTTP I/O thread: ") + e.what());
    }
    return {};
  }

  void submit(Command c) override {
    // The engine takes every queued command in its next round: one wake-up serves a burst.
    bool first = false;
    if (queue(std::move(c), &first) && first) curl_multi_wakeup(multi);
  }

  void close() override {
    {
      std::lock_guard lock(mutex);
      m_closing = true;
    }
    if (multi != nullptr) curl_multi_wakeup(multi);
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  void run() {
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (m_closing) break;
      }
      apply_queued();
      int running = 0;
      curl_multi_perform(multi, &running);
      after_round();
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    close_transfers();
  }

  std::thread m_thread;
  bool m_closing = false;  // under `mutex`
};

}  // namespace

namespace detail {

Result<std::shared_ptr<HttpClient::Impl>> start_io_thread(HttpClientSettings s) {
  auto engine = std::make_shared<IoThreadEngine>(std::move(s));
  if (auto started = engine->start(); !started) return tl::make_unexpected(started.error());
  return std::shared_ptr<HttpClient::Impl>(std::move(engine));
}

}  // namespace detail

}  // namespace quillet::support
