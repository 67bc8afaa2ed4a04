#pragma once
// The inside of the HTTP client: one transfer's state with the engine's callbacks, and the engine
// that drives a libcurl multi handle. Two drivers share the engine: an I/O thread of its own
// (http_io_thread.cpp) or the GLib main loop of the thread that owns it (http_main_loop.cpp).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "http_decode.hpp"
#include "quillet/support/http_client.hpp"
#include "quillet/support/http_head.hpp"
#include "quillet/support/resume.hpp"

namespace quillet::support {

namespace detail {

/// One parked coroutine, resumed on its own executor when the engine has news for it.
class Waiter {
 public:
  template <class Handler>
  void park(Handler handler) {
    // The news comes from a thread the runtime does not know, hence WhileParked::busy.
    m_slot = resume_on_executor(std::move(handler), WhileParked::busy);
  }
  /// Takes the parked coroutine out (under the transfer's lock; call it after releasing the lock).
  std::function<void()> take() { return std::exchange(m_slot, nullptr); }

 private:
  std::function<void()> m_slot;
};

inline constexpr const char* k_client_closed = "HTTP client closed";

}  // namespace detail

struct HttpResponse::Transfer {
  std::mutex mutex;
  // Published by the engine under `mutex`.
  bool head_ready = false;
  bool finished = false;
  std::optional<std::string> failure;
  std::uint16_t status = 0;
  HttpHeaders headers;
  std::optional<std::uint64_t> content_length;
  std::deque<std::vector<std::uint8_t>> chunks;
  std::size_t buffered = 0;
  bool paused = false;
  bool cancelled = false;
  detail::Waiter waiter;

  std::weak_ptr<HttpClient::Impl> client;

  // Collecting the whole reply in the engine (HttpClient::start) instead of streaming it.
  bool collect = false;
  std::size_t max_body = 0;
  HeadCheck head_check;
  std::function<void(CollectedResponse)> done;
  std::vector<std::uint8_t> collected;  // the caller's prefix, then the body
  std::size_t prefix_size = 0;
  bool too_large = false;

  // Owned by the engine once submitted. The easy handle is taken and set up on the engine's thread
  // (see detail::configure), so that its memory stays with the thread that drives it.
  CURL* easy = nullptr;
  std::string method;
  HttpHeaders request_headers;  // until the easy handle is set up
  curl_slist* header_list = nullptr;
  std::vector<std::uint8_t> body;
  std::string url;
  bool wipe = false;
  bool decode_requested = false;
  bool head_request = false;
  HttpHeadReader reader;
  BodyFraming framing = BodyFraming::close;
  std::unique_ptr<detail::ContentDecoder> decoder;
  std::vector<std::uint8_t> raw;  // compressed bytes of a collected reply, decoded at its end
  std::uint64_t raw_received = 0;
  // News from the engine's callbacks is handed to the reader once per round of the engine, so a
  // small reply (head, body and end together) wakes the reader once rather than three times.
  std::vector<CURL*>* dirty_list = nullptr;
  bool dirty = false;
  char error_buffer[CURL_ERROR_SIZE] = {};

  ~Transfer();
  void mark_dirty();
  /// Wakes the reader, or hands a collected reply to `done` once it has ended; call with `lock`
  /// held, it is released here.
  void notify(std::unique_lock<std::mutex>& lock);
  /// Makes the final head the reply's (caller holds `mutex`); false refuses the reply.
  bool publish_head_locked();
  /// Takes body bytes as the engine hands them (caller holds `mutex`); false aborts the transfer.
  bool take_body_locked(const std::uint8_t* data, std::size_t len);
  /// Whether the compressed body of a collected reply is large enough to be decoded off the
  /// engine's thread.
  [[nodiscard]] bool decode_elsewhere() const;
  /// After the engine's clean end (caller holds `mutex`): decodes what is left, checks that the
  /// body's end is proved, and sets `finished` or `failure`.
  void complete_locked();
};

struct HttpClient::Impl {
  enum class Op { add, resume, cancel };
  struct Command {
    Op op;
    std::shared_ptr<HttpResponse::Transfer> transfer;
  };

  explicit Impl(HttpClientSettings s);
  virtual ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  /// Hands a command to the engine; any thread.
  virtual void submit(Command c) = 0;
  /// Ends every open transfer and stops the engine (the client's destructor).
  virtual void close() = 0;

  HttpClientSettings settings;
  CURLM* multi = nullptr;

 protected:
  /// Queues a command for the engine's thread; false (the transfer failed) once the engine stops.
  /// `first` tells whether the queue was empty, so that one wake-up serves a burst.
  bool queue(Command c, bool* first = nullptr);
  /// Transfers in the engine's hands (engine's thread).
  [[nodiscard]] std::size_t in_flight() const { return m_active.size(); }
  /// Applies the queued commands (engine's thread).
  void apply_queued();
  void apply(Command& c);
  /// Ends the transfers the engine reports as done and wakes the readers with news (engine's
  /// thread, after each round of the engine).
  void after_round();
  /// Fails every queued and open transfer with "HTTP client closed" (engine's thread).
  void close_transfers();
  /// Keeps the pool's connection bound above the transfers in flight (engine's thread).
  void follow_in_flight();

  std::mutex mutex;
  std::vector<Command> commands;
  bool stopping = false;

 private:
  static void fail_transfer(HttpResponse::Transfer& t, std::string text);
  void detach(const std::shared_ptr<HttpResponse::Transfer>& t);
  void finish(CURL* easy, CURLcode code);
  void decode_later(std::shared_ptr<HttpResponse::Transfer> t);

  std::unordered_map<CURL*, std::shared_ptr<HttpResponse::Transfer>> m_active;
  std::vector<CURL*> m_dirty;
  std::size_t m_peak_in_flight = 0;
  std::chrono::steady_clock::time_point m_peak_seen{};
  long m_connection_bound = 0;

  // Large compressed bodies of collected replies are decoded on a thread of their own.
  std::mutex m_decode_mutex;
  std::condition_variable m_decode_wake;
  std::deque<std::shared_ptr<HttpResponse::Transfer>> m_decode_queue;
  bool m_decode_stopping = false;
  std::thread m_decode_thread;
};

namespace detail {

/// An easy handle for a new transfer: a spare one of an ended transfer, reset to the engine's
/// defaults, or a new one; nullptr when none can be made. Any thread.
[[nodiscard]] CURL* take_easy_handle();
/// Ends an easy handle's use (already out of any multi handle): kept as a spare when `reusable`
/// and there is room, else cleaned up. Any thread.
void release_easy_handle(CURL* easy, bool reusable);

/// A transfer for `request`, checked and ready for the engine, or the reason it is refused. Any thread.
[[nodiscard]] Result<std::shared_ptr<HttpResponse::Transfer>> prepare(const HttpClientSettings& s, HttpRequest request);

/// Takes an easy handle for a prepared transfer and sets it up for its request (engine's thread,
/// before the transfer joins the multi handle); false when out of memory.
[[nodiscard]] bool configure(const HttpClientSettings& s, HttpResponse::Transfer* t);

/// The engine's multi handle with the pool's settings; nullptr when the engine cannot start.
[[nodiscard]] CURLM* new_multi(const HttpClientSettings& s);

/// The I/O-thread engine; fails with a text when its thread cannot start.
[[nodiscard]] Result<std::shared_ptr<HttpClient::Impl>> start_io_thread(HttpClientSettings s);

/// The engine on the GLib main loop of the calling thread's default context.
[[nodiscard]] Result<std::shared_ptr<HttpClient::Impl>> start_on_main_loop(HttpClientSettings s);

}  // namespace detail

}  // namespace quillet::support
