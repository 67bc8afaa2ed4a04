#include "quillet/support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <curl/curl.h>
#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include "quillet/common/text.hpp"
#include "quillet/support/resume.hpp"

namespace quillet::support {

namespace {

// Body bytes buffered ahead of the reader before the transfer is paused, and the level below which
// it resumes. Keeps a slow reader of a large body from holding the whole body twice.
constexpr std::size_t k_high_water = 1 << 20;
constexpr std::size_t k_low_water = 256 << 10;
// Bytes read from a socket per engine callback (the engine's default is 16 KiB); larger reads mean
// fewer rounds of the I/O loop, and fewer wake-ups of the reader, for a large body.
constexpr long k_receive_buffer = 64 << 10;  // below the allocator's mmap threshold
// Consecutive pieces the reader has not taken yet are joined up to this size.
constexpr std::size_t k_join_below = 256 << 10;

constexpr const char* k_client_closed = "HTTP client closed";

std::once_flag g_curl_init;
CURLcode g_curl_init_result = CURLE_OK;

using common::ascii_lower;

bool is_token_char(unsigned char c) {
  if (std::isalnum(c) != 0) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool is_token(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

bool is_safe_header_value(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool is_loopback_literal(std::string host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    in6_addr a6{};
    return inet_pton(AF_INET6, host.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
  }
  in_addr a4{};
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127;
}

/// One parked coroutine, resumed on its own executor when the I/O thread has news for it. The
/// news comes from a thread the runtime does not know, hence WhileParked::busy.
class Waiter {
 public:
  template <class Handler>
  void park(Handler handler) {
    m_slot = resume_on_executor(std::move(handler), WhileParked::busy);
  }
  /// Takes the parked coroutine out (under the transfer's lock; call it after releasing the lock).
  std::function<void()> take() { return std::exchange(m_slot, nullptr); }

 private:
  std::function<void()> m_slot;
};

}  // namespace

struct HttpResponse::Transfer {
  std::mutex mutex;
  // Published by the I/O thread under `mutex`.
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
  Waiter waiter;

  std::weak_ptr<HttpClient::Impl> client;

  // Collecting the whole reply on the I/O thread (HttpClient::start) instead of streaming it.
  bool collect = false;
  std::size_t max_body = 0;
  HeadCheck head_check;
  std::function<void(CollectedResponse)> done;
  std::vector<std::uint8_t> collected;
  bool too_large = false;

  // Owned by the I/O thread once submitted.
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::vector<std::uint8_t> body;
  std::string url;
  bool decode_requested = false;
  bool following = false;
  long redirects_left = 0;
  std::uint16_t line_status = 0;
  HttpHeaders line_headers;
  // News from the engine's callbacks is handed to the reader once per round of the I/O loop, so a
  // small reply (head, body and end together) wakes the reader once rather than three times.
  std::vector<CURL*>* dirty_list = nullptr;
  bool dirty = false;

  void mark_dirty() {
    if (!dirty && dirty_list != nullptr) {
      dirty = true;
      dirty_list->push_back(easy);
    }
  }
  char error_buffer[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (header_list != nullptr) curl_slist_free_all(header_list);
  }

  /// Wakes the reader; call with `lock` held, it is released here. A collecting transfer instead
  /// hands over the whole reply once it has ended.
  void notify(std::unique_lock<std::mutex>& lock) {
    if (collect) {
      if (!(finished || failure) || !done) return;
      auto callback = std::move(done);
      done = nullptr;
      CollectedResponse r;
      r.head_arrived = head_ready;
      r.failure = failure;
      r.too_large = too_large;
      r.status = status;
      r.headers = std::move(headers);
      r.content_length = content_length;
      r.body = std::move(collected);
      lock.unlock();
      callback(std::move(r));
      return;
    }
    auto w = waiter.take();
    lock.unlock();
    if (w) w();
  }

  /// For a collecting transfer: whether the head just published is accepted (caller holds `mutex`).
  bool head_accepted_locked() {
    if (!collect) return true;
    if (head_check && !head_check(status, content_length)) {
      too_large = true;
      return false;
    }
    if (content_length && *content_length <= max_body) collected.reserve(static_cast<std::size_t>(*content_length));
    return true;
  }

  /// Makes the headers collected so far the reply's head (caller holds `mutex`).
  void publish_head_locked() {
    head_ready = true;
    status = line_status;
    bool decoded = false;
    if (decode_requested) {
      for (const auto& [name, value] : line_headers) {
        if (ascii_lower(name) == "content-encoding" && ascii_lower(value) != "identity" && !value.empty())
          decoded = true;
      }
    }
    for (auto& [name, value] : line_headers) {
      const std::string lower = ascii_lower(name);
      if (decoded && (lower == "content-encoding" || lower == "content-length")) continue;
      if (lower == "content-length" && !decoded) {
        std::uint64_t n = 0;
        const auto* end = value.data() + value.size();
        auto [p, ec] = std::from_chars(value.data(), end, n);
        if (ec == std::errc{} && p == end && !value.empty()) content_length = n;
      }
      headers.emplace_back(std::move(name), std::move(value));
    }
    line_headers.clear();
  }
};

struct HttpClient::Impl {
  enum class Op { add, resume, cancel };
  struct Command {
    Op op;
    std::shared_ptr<HttpResponse::Transfer> transfer;
  };

  HttpClientSettings settings;
  CURLM* multi = nullptr;
  std::thread thread;

  std::mutex mutex;
  std::vector<Command> commands;
  bool stopping = false;

  std::unordered_map<CURL*, std::shared_ptr<HttpResponse::Transfer>> active;  // I/O thread only
  std::vector<CURL*> dirty;                                                   // I/O thread only

  ~Impl() {
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  void submit(Command c) {
    {
      std::lock_guard lock(mutex);
      if (stopping) {
        if (c.op == Op::add) fail_transfer(*c.transfer, k_client_closed);
        return;
      }
      commands.push_back(std::move(c));
    }
    curl_multi_wakeup(multi);
  }

  static void fail_transfer(HttpResponse::Transfer& t, std::string text) {
    std::unique_lock lock(t.mutex);
    if (!t.finished && !t.failure) t.failure = std::move(text);
    t.notify(lock);
  }

  // Ends a transfer's part in the pool; its easy handle is released here, on the I/O thread.
  void detach(const std::shared_ptr<HttpResponse::Transfer>& t) {
    curl_multi_remove_handle(multi, t->easy);
    active.erase(t->easy);
    curl_easy_cleanup(t->easy);
    t->easy = nullptr;
  }

  void finish(CURL* easy, CURLcode code) {
    auto it = active.find(easy);
    if (it == active.end()) return;
    auto t = it->second;
    detach(t);
    std::unique_lock lock(t->mutex);
    if (code == CURLE_OK && !t->head_ready) {
      // The connection closed inside the head: an incomplete head is not a reply.
      if (!t->failure) t->failure = "connection closed before the reply head was complete";
    } else if (code == CURLE_OK) {
      t->finished = true;
    } else if (!t->failure) {
      t->failure = t->error_buffer[0] != '\0' ? std::string(t->error_buffer) : std::string(curl_easy_strerror(code));
    }
    t->notify(lock);
  }

  // The engine's bound counts the connections in use too, and closes one as each transfer ends
  // while it is over the bound: a burst of more requests than idle connections would reconnect for
  // almost every request. The bound follows the most transfers in flight of the last two seconds,
  // so connections stay in use through a burst (whose requests arrive one by one), and falls back
  // to the idle bound after it (the oldest idle connections close as transfers end).
  void follow_in_flight() {
    const auto now = std::chrono::steady_clock::now();
    if (active.size() >= peak_in_flight || now - peak_seen > std::chrono::seconds(2)) {
      peak_in_flight = active.size();
      peak_seen = now;
    }
    const long bound = static_cast<long>(settings.max_idle_per_host * settings.expected_hosts + peak_in_flight);
    if (bound != connection_bound) {
      connection_bound = bound;
      curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, bound);
    }
  }
  std::size_t peak_in_flight = 0;
  std::chrono::steady_clock::time_point peak_seen{};
  long connection_bound = 0;

  void run() {
    for (;;) {
      std::vector<Command> batch;
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        batch.swap(commands);
      }
      for (auto& c : batch) {
        auto& t = c.transfer;
        switch (c.op) {
          case Op::add:
            if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
              fail_transfer(*t, "could not start the request");
            } else {
              t->dirty_list = &dirty;
              active.emplace(t->easy, t);
            }
            break;
          case Op::resume:
            if (t->easy != nullptr && active.count(t->easy) != 0) curl_easy_pause(t->easy, CURLPAUSE_CONT);
            break;
          case Op::cancel:
            if (t->easy != nullptr && active.count(t->easy) != 0) {
              detach(t);
              fail_transfer(*t, "request cancelled");
            }
            break;
        }
      }
      follow_in_flight();
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
      }
      for (CURL* easy : dirty) {
        auto it = active.find(easy);
        if (it == active.end()) continue;  // finished: its reader was woken then
        it->second->dirty = false;
        std::unique_lock lock(it->second->mutex);
        it->second->notify(lock);
      }
      dirty.clear();
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Closing: every transfer still open or still queued ends with a failure.
    std::vector<Command> pending;
    {
      std::lock_guard lock(mutex);
      pending.swap(commands);
    }
    for (auto& c : pending) {
      if (c.op == Op::add) fail_transfer(*c.transfer, k_client_closed);
    }
    while (!active.empty()) {
      auto t = active.begin()->second;
      detach(t);
      fail_transfer(*t, k_client_closed);
    }
  }
};

namespace {

using Transfer = HttpResponse::Transfer;

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * count;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  std::unique_lock lock(t.mutex);
  if (t.cancelled) return 0;
  if (t.head_ready) return len;  // trailers of a chunked body: not part of the head

  if (line.starts_with("HTTP/")) {
    // A new reply (an interim 1xx, a followed redirect, or the final one) starts afresh.
    t.line_headers.clear();
    t.line_status = 0;
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      auto code = line.substr(sp + 1, 3);
      unsigned v = 0;
      auto [p, ec] = std::from_chars(code.data(), code.data() + code.size(), v);
      if (ec == std::errc{} && p == code.data() + code.size() && v <= 999)
        t.line_status = static_cast<std::uint16_t>(v);
    }
    return len;
  }
  if (line.empty()) {
    const std::uint16_t s = t.line_status;
    if (s < 200) return len;  // interim reply; the real one follows
    bool has_location = false;
    for (const auto& h : t.line_headers) {
      if (ascii_lower(h.first) == "location") has_location = true;
    }
    const bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
    if (t.following && redirect && has_location && t.redirects_left > 0) {
      --t.redirects_left;  // followed by the engine; the next reply's head is the one that counts
      return len;
    }
    t.publish_head_locked();
    if (!t.head_accepted_locked()) return 0;
    t.mark_dirty();
    return len;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t.line_headers.empty()) {
    // An obsolete folded line continues the previous header's value.
    auto rest = line;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    t.line_headers.back().second.append(" ").append(rest);
    return len;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t.line_headers.emplace_back(std::string(name), std::string(value));
  return len;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * count;
  std::unique_lock lock(t.mutex);
  if (t.cancelled) return 0;
  if (!t.head_ready) {
    t.publish_head_locked();
    if (!t.head_accepted_locked()) return 0;
  }
  if (t.collect) {
    if (t.collected.size() + len > t.max_body) {
      t.too_large = true;
      return 0;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    t.collected.insert(t.collected.end(), bytes, bytes + len);
    return len;
  }
  if (t.buffered >= k_high_water) {
    t.paused = true;
    return CURL_WRITEFUNC_PAUSE;  // the engine keeps these bytes and hands them again on resume
  }
  if (len > 0) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    if (!t.chunks.empty() && t.chunks.back().size() + len <= k_join_below) {
      t.chunks.back().insert(t.chunks.back().end(), bytes, bytes + len);
    } else {
      t.chunks.emplace_back(bytes, bytes + len);
    }
    t.buffered += len;
  }
  t.mark_dirty();
  return len;
}

int on_socket(void* probes, curl_socket_t fd, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    int n = static_cast<int>(reinterpret_cast<std::intptr_t>(probes));
    // The engine sets idle time and interval itself but not the probe count.
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &n, sizeof n);
  }
  return CURL_SOCKOPT_OK;
}

bool has_header(const HttpHeaders& headers, std::string_view lower_name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return ascii_lower(h.first) == lower_name; });
}

Result<std::shared_ptr<Transfer>> prepare(const HttpClientSettings& s, HttpRequest request) {
  if (!is_token(request.method)) return fail("invalid HTTP method");
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name) || !is_safe_header_value(value)) return fail("invalid header: " + name);
  }

  CURLU* u = curl_url();
  if (u == nullptr) return fail("out of memory");
  std::string scheme, host;
  const CURLUcode uc = curl_url_set(u, CURLUPART_URL, request.url.c_str(), 0);
  if (uc == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) scheme = part;
    curl_free(part);
    part = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) host = part;
    curl_free(part);
  }
  curl_url_cleanup(u);
  if (uc != CURLUE_OK || host.empty()) return fail("invalid URL");
  if (scheme == "http") {
    if (!s.allow_loopback_http) return fail("URL scheme not allowed: http");
    if (!is_loopback_literal(host)) return fail("plain http is allowed only to loopback addresses");
  } else if (scheme != "https") {
    return fail("URL scheme not allowed: " + scheme);
  }

  auto t = std::make_shared<Transfer>();
  t->easy = curl_easy_init();
  if (t->easy == nullptr) return fail("out of memory");
  t->url = std::move(request.url);
  t->body = std::move(request.body);
  t->following = s.max_redirects > 0;
  t->redirects_left = s.max_redirects;
  CURL* e = t->easy;

  const char* protocols = s.allow_loopback_http ? "http,https" : "https";
  curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, t->following ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, s.max_redirects);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(s.request_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(s.keepalive_idle.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(s.keepalive_interval.count()));
  curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &on_socket);
  curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, reinterpret_cast<void*>(static_cast<std::intptr_t>(s.keepalive_probes)));
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(s.idle_timeout.count()));
  curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);  // wait for a multiplexed connection rather than open another
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, k_receive_buffer);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  if (!s.ca_bundle_pem.empty()) {
    curl_blob blob{const_cast<char*>(s.ca_bundle_pem.data()), s.ca_bundle_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  }

  if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || !t->body.empty()) {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!t->body.empty() && request.method != "HEAD") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(t->body.data()));
  }

  // The engine's own headers are switched off ("Name:" removes one); an empty value is sent as "Name;".
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(t->header_list, line.c_str());
    if (next == nullptr) return false;
    t->header_list = next;
    return true;
  };
  bool ok = true;
  for (const auto& [name, value] : request.headers) ok = ok && append(value.empty() ? name + ";" : name + ": " + value);
  if (!has_header(request.headers, "accept")) ok = ok && append("Accept:");
  if (!has_header(request.headers, "content-type")) ok = ok && append("Content-Type:");
  ok = ok && append("Expect:");
  if (!ok) return fail("out of memory");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  if (s.decode_compressed && !has_header(request.headers, "accept-encoding")) {
    t->decode_requested = true;
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip,deflate,br");
  }
  return t;
}

/// Resumes once `ready(t)` holds; checks first without suspending. A wake-up is only a hint that
/// something changed (the I/O thread wakes the reader once per round in which a transfer had news,
/// even when the reader took that news before it parked), so the condition is checked again after
/// every one.
template <class Pred>
asio::awaitable<void> wait_until(Transfer& t, Pred ready) {
  for (;;) {
    {
      std::lock_guard lock(t.mutex);
      if (ready(t)) co_return;
    }
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&t, ready](auto handler) {
          std::unique_lock lock(t.mutex);
          if (ready(t)) {
            lock.unlock();
            resume_on_executor(std::move(handler))();
            return;
          }
          t.waiter.park(std::move(handler));
        },
        asio::use_awaitable);
  }
}

}  // namespace

HttpResponse::HttpResponse(std::shared_ptr<Transfer> transfer) : m_transfer(std::move(transfer)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
  if (this != &other) {
    HttpResponse old(std::move(*this));
    m_transfer = std::move(other.m_transfer);
  }
  return *this;
}

HttpResponse::~HttpResponse() {
  if (!m_transfer) return;
  bool open = false;
  {
    std::lock_guard lock(m_transfer->mutex);
    open = !m_transfer->finished && !m_transfer->failure;
    if (open) m_transfer->cancelled = true;
  }
  if (open) {
    if (auto client = m_transfer->client.lock()) client->submit({HttpClient::Impl::Op::cancel, m_transfer});
  }
}

std::uint16_t HttpResponse::status() const { return m_transfer->status; }
const HttpHeaders& HttpResponse::headers() const { return m_transfer->headers; }
std::optional<std::uint64_t> HttpResponse::content_length() const { return m_transfer->content_length; }

asio::awaitable<Result<std::optional<std::vector<std::uint8_t>>>> HttpResponse::next_chunk() {
  Transfer& t = *m_transfer;
  co_await wait_until(t, [](Transfer& x) { return !x.chunks.empty() || x.finished || x.failure.has_value(); });
  std::unique_lock lock(t.mutex);
  if (!t.chunks.empty()) {
    std::vector<std::uint8_t> chunk = std::move(t.chunks.front());
    t.chunks.pop_front();
    t.buffered -= chunk.size();
    const bool resume = t.paused && t.buffered < k_low_water;
    if (resume) t.paused = false;
    lock.unlock();
    if (resume) {
      if (auto client = t.client.lock()) client->submit({HttpClient::Impl::Op::resume, m_transfer});
    }
    co_return std::optional<std::vector<std::uint8_t>>(std::move(chunk));
  }
  if (t.failure) co_return fail(*t.failure);
  // Only the transfer's real end ends the body.
  co_return std::optional<std::vector<std::uint8_t>>();
}

HttpClient::HttpClient(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientSettings settings) {
  std::call_once(g_curl_init, [] { g_curl_init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (g_curl_init_result != CURLE_OK)
    return fail(std::string("cannot start the HTTP engine: ") + curl_easy_strerror(g_curl_init_result));
  if (settings.max_idle_per_host == 0 || settings.expected_hosts == 0) return fail("invalid connection pool size");

  auto impl = std::make_shared<Impl>();
  impl->settings = std::move(settings);
  impl->multi = curl_multi_init();
  if (impl->multi == nullptr) return fail("cannot start the HTTP engine");
  curl_multi_setopt(impl->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  curl_multi_setopt(impl->multi, CURLMOPT_MAXCONNECTS,
                    static_cast<long>(impl->settings.max_idle_per_host * impl->settings.expected_hosts));
  try {
    impl->thread = std::thread([raw = impl.get()] { raw->run(); });
  } catch (const std::exception& e) {
    return fail(std::string("cannot start the HTTP I/O thread: ") + e.what());
  }
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

HttpClient::~HttpClient() {
  {
    std::lock_guard lock(m_impl->mutex);
    m_impl->stopping = true;
  }
  curl_multi_wakeup(m_impl->multi);
  if (m_impl->thread.joinable()) m_impl->thread.join();
}

const HttpClientSettings& HttpClient::settings() const { return m_impl->settings; }

void HttpClient::start(HttpRequest request, std::size_t max_body, HeadCheck head_check,
                       std::function<void(CollectedResponse)> done) {
  auto prepared = prepare(m_impl->settings, std::move(request));
  if (!prepared) {
    CollectedResponse refused;
    refused.failure = prepared.error().text;
    done(std::move(refused));
    return;
  }
  std::shared_ptr<Transfer> t = std::move(*prepared);
  t->client = m_impl;
  t->collect = true;
  t->max_body = max_body;
  t->head_check = std::move(head_check);
  t->done = std::move(done);
  m_impl->submit({Impl::Op::add, t});
}

asio::awaitable<Result<HttpResponse>> HttpClient::send(HttpRequest request) {
  auto prepared = prepare(m_impl->settings, std::move(request));
  if (!prepared) co_return tl::make_unexpected(prepared.error());
  std::shared_ptr<Transfer> t = std::move(*prepared);
  t->client = m_impl;
  m_impl->submit({Impl::Op::add, t});
  co_await wait_until(*t, [](Transfer& x) { return x.head_ready || x.finished || x.failure.has_value(); });
  {
    std::lock_guard lock(t->mutex);
    if (!t->head_ready) co_return fail(t->failure.value_or("request failed"));
  }
  co_return HttpResponse(std::move(t));
}

}  // namespace quillet::support
