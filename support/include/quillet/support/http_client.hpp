#pragma once
// The HTTP client engine: one connection pool per client, driven by the client's own I/O thread or
// by the GLib main loop.
// Requests are submitted from any thread and awaited from coroutines; a reply yields its status and
// headers in order, then its body as a stream of chunks.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "quillet/support/result.hpp"

namespace quillet::support {

/// Header pairs in the order they are sent or were received. Received values are the raw bytes of
/// the reply (not necessarily UTF-8).
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

/// How a client behaves. Everything not listed is the engine's default: the system proxy variables
/// (http_proxy, https_proxy, no_proxy) are honoured, certificates are verified against the system
/// store, no cookies are kept, and no header is added beyond the protocol's own (no Accept,
/// User-Agent, Expect or form content type).
struct HttpClientSettings {
  /// Redirects followed before a 3xx reply is an error; 0 hands every 3xx reply back unchanged.
  long max_redirects = 0;
  std::chrono::milliseconds connect_timeout{10'000};
  /// Whole request: connect, send, reply head and the whole body, however slowly it is read.
  std::chrono::milliseconds request_timeout{120'000};
  /// TCP keep-alive: first probe after this much idle time, then every `keepalive_interval`,
  /// giving up after `keepalive_probes` unanswered probes.
  std::chrono::seconds keepalive_idle{30};
  std::chrono::seconds keepalive_interval{15};
  int keepalive_probes = 3;
  /// Idle connections kept per host. The pool is bounded as a whole, so the bound is applied as
  /// `max_idle_per_host * expected_hosts` connections kept in total.
  std::size_t max_idle_per_host = 8;
  std::size_t expected_hosts = 3;
  /// An idle connection older than this is not reused.
  std::chrono::seconds idle_timeout{90};
  /// A request without an accept-encoding header of its own asks for "gzip,deflate,br" and gets the
  /// body decoded (content-encoding and content-length are then left out of the reply headers).
  bool decode_compressed = true;
  /// Plain http to loopback addresses (127.0.0.0/8, ::1, localhost) besides https; for the local
  /// edition, whose services run on loopback.
  bool allow_loopback_http = false;
  /// PEM certificates trusted instead of the system store; empty uses the system store. Lets tests
  /// trust a CA of their own.
  std::string ca_bundle_pem;
};

struct HttpRequest {
  std::string method;  ///< an upper-case token, e.g. "GET"
  std::string url;
  HttpHeaders headers;             ///< sent in this order; a name listed twice is sent twice
  std::vector<std::uint8_t> body;  ///< sent only when not empty
  /// The reply holds a secret (a released login): the client overwrites every buffer of it that
  /// it drops, and the request's header values once they are handed to the engine.
  bool wipe_reply = false;
};

class HttpClient;

/// A whole reply, collected by the client's engine (see HttpClient::start).
struct CollectedResponse {
  /// The reply's head arrived (status and headers are set). When false, `failure` says why.
  bool head_arrived = false;
  /// The exchange broke (before or after the head), timed out, or was refused; nothing when the
  /// whole reply arrived.
  std::optional<std::string> failure;
  /// The head was refused by the caller's head check, or the body grew past the limit.
  bool too_large = false;
  std::uint16_t status = 0;
  HttpHeaders headers;
  std::optional<std::uint64_t> content_length;
  /// The head check's prefix, then the body.
  std::vector<std::uint8_t> body;
  std::size_t prefix_size = 0;
};

/// A reply's head as HttpClient::start's caller sees it before the body is read.
struct ReplyHead {
  std::uint16_t status;
  const HttpHeaders& headers;
  std::optional<std::uint64_t> content_length;
};

/// What the caller makes of a reply's head: `accept` false refuses the reply as too large;
/// `prefix` is put in front of the collected body (a framing of the caller's own, which then needs
/// no copy of the body).
struct HeadVerdict {
  bool accept = true;
  std::vector<std::uint8_t> prefix;
};

/// Called once on the engine's thread when the head has arrived; must not block.
using HeadCheck = std::function<HeadVerdict(const ReplyHead& head)>;

/// A reply whose head has arrived. Destroying it before the body has been read to its end
/// aborts the transfer. Not thread-safe: read it from one coroutine at a time.
class HttpResponse {
 public:
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;
  ~HttpResponse();

  [[nodiscard]] std::uint16_t status() const;
  /// The final reply's headers in the order received, one pair per header line; names as sent.
  [[nodiscard]] const HttpHeaders& headers() const;
  /// The exact body length the reply declared (Content-Length), when it declared a valid one and the
  /// body is handed on as received (not decoded).
  [[nodiscard]] std::optional<std::uint64_t> content_length() const;

  /// The next piece of the body, or nothing at its end. Fails with the engine's text when the
  /// transfer breaks or times out while the body is read, and when the body's end is not proved:
  /// an HTTP/1 body without a length that is not chunked ends only where the connection closes,
  /// which a cut looks like too, so it counts as whole only when its compressed stream ended.
  [[nodiscard]] asio::awaitable<Result<std::optional<std::vector<std::uint8_t>>>> next_chunk();

  struct Transfer;

 private:
  friend class HttpClient;
  explicit HttpResponse(std::shared_ptr<Transfer> transfer);
  std::shared_ptr<Transfer> m_transfer;
};

/// One connection pool with the engine that drives it: an I/O thread of its own, or the GLib main
/// loop. Safe to use from any number of threads and tasks at once; share it by handle. Destroying
/// it aborts every open transfer.
class HttpClient {
 public:
  /// Builds the client and starts its I/O thread; fails with a text when the engine cannot start.
  [[nodiscard]] static Result<std::shared_ptr<HttpClient>> create(HttpClientSettings settings);

  /// Builds a client driven by the GLib main loop of the default main context: a request started
  /// on the loop's thread while few are in flight is sent and answered there, without a hand-off
  /// between threads; past that an I/O thread of the client's does the network work and hands the
  /// replies back to the loop in batches (which keeps one idle connection per host of the pool,
  /// the I/O thread the rest). Requests from other threads are handed to the loop. The engine's
  /// work per turn of the loop is bounded; large compressed bodies are decoded on a thread of their
  /// own. Create it before the loop runs or on the loop's thread, and destroy it on the loop's
  /// thread. Fails with a text when the engine cannot start.
  [[nodiscard]] static Result<std::shared_ptr<HttpClient>> create_on_main_loop(HttpClientSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  /// Sends one request and resumes once the reply head has arrived. Fails with a text when the
  /// request is refused (URL or scheme not allowed, a header that would break the message) or when
  /// the exchange breaks before the head (resolution, connection, TLS, time-outs). Callable from any
  /// coroutine; resumes on the awaiting coroutine's executor.
  [[nodiscard]] asio::awaitable<Result<HttpResponse>> send(HttpRequest request);

  /// Sends one request and collects the whole reply in the engine, at most `max_body` bytes of
  /// body; `done` is called exactly once with the reply or its failure: on the engine's thread (the
  /// I/O thread, or the main loop's), on the decoding thread for a large compressed body, or at
  /// once on this thread when the request is refused. No coroutine takes part. `done` must not
  /// block.
  void start(HttpRequest request, std::size_t max_body, HeadCheck head_check,
             std::function<void(CollectedResponse)> done);

  [[nodiscard]] const HttpClientSettings& settings() const;

  struct Impl;

 private:
  explicit HttpClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> m_impl;
};

}  // namespace quillet::support
