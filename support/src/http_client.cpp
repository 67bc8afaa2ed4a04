// The client's public face: building a client on its engine, sending and collecting requests, and
// reading a streamed reply from a coroutine.
#include "quillet/support/http_client.hpp"

#include <exception>
#include <mutex>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include "http_engine.hpp"
#include "quillet/support/secret_bytes.hpp"

namespace quillet::support {

namespace {

using Transfer = HttpResponse::Transfer;

// The buffered level below which a paused transfer resumes (see the high-water mark where the body
// is taken).
constexpr std::size_t k_low_water = 256 << 10;

// Guards curl_global_init, which runs once per process however many clients are built. Its result
// is kept beside the flag, so a client created after a failed start gets the same error and not a
// second attempt.
std::once_flag g_curl_init;
CURLcode g_curl_init_result = CURLE_OK;

Result<void> init_engine(const HttpClientSettings& settings) {
  std::call_once(g_curl_init, [] { g_curl_init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (g_curl_init_result != CURLE_OK)
    return fail(std::string("cannot start the HTTP engine: ") + curl_easy_strerror(g_curl_init_result));
  // The engine bounds its connections by the product of these two plus the peak in flight, so a
  // zero in either would leave no allowance for idle connections.
  if (settings.max_idle_per_host == 0 || settings.expected_hosts == 0) return fail("invalid connection pool size");
  return {};
}

/// Resumes once `ready(t)` holds; checks first without suspending. A wake-up is only a hint that
/// something changed (the engine wakes the reader once per round in which a transfer had news,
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
          // This second check shares one lock with the parking. The engine publishes under the
          // same mutex, so news that came after the first check is either seen here or finds the
          // handler parked; without it the wake-up could be lost and the coroutine never resume.
          std::unique_lock lock(t.mutex);
          if (ready(t)) {
            lock.unlock();
            resume_on_executor(std::move(handler))();
            return;
          }
          // The waiter has one slot, and parking again overwrites it: only one coroutine may wait
          // on a transfer at a time.
          t.waiter.park(std::move(handler));
        },
        asio::use_awaitable);
  }
}

}  // namespace

HttpResponse::HttpResponse(std::shared_ptr<Transfer> transfer) : m_transfer(std::move(transfer)) {}
// The source is left without a transfer, so its destructor cancels nothing; the other members
// dereference the pointer and must not be called on it.
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
  if (this != &other) {
    // `old` takes over the previous transfer and cancels it, if still open, when this block ends.
    HttpResponse old(std::move(*this));
    m_transfer = std::move(other.m_transfer);
  }
  return *this;
}

// Dropping a reply before its end cancels the transfer. One that has finished or failed needs no
// command, nor does one whose engine is already gone.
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

// Read without the mutex: send builds a response only after it has seen head_ready under the lock,
// and these accessors rely on the head staying unchanged from then on.
std::uint16_t HttpResponse::status() const { return m_transfer->status; }
const HttpHeaders& HttpResponse::headers() const { return m_transfer->headers; }
std::optional<std::uint64_t> HttpResponse::content_length() const { return m_transfer->content_length; }

// Chunks already buffered are handed out before a failure is reported; an empty optional means the
// body is complete.
asio::awaitable<Result<std::optional<std::vector<std::uint8_t>>>> HttpResponse::next_chunk() {
  Transfer& t = *m_transfer;
  co_await wait_until(t, [](Transfer& x) { return !x.chunks.empty() || x.finished || x.failure.has_value(); });
  std::unique_lock lock(t.mutex);
  if (!t.chunks.empty()) {
    std::vector<std::uint8_t> chunk = std::move(t.chunks.front());
    t.chunks.pop_front();
    t.buffered -= chunk.size();
    // Only the crossing of the low mark resumes. With 300000 bytes buffered, taking 16384 leaves
    // 283616 and the transfer stays paused; taking 50000 leaves 250000, below 262144, and it
    // resumes. Clearing `paused` under the lock keeps the next call from submitting a second
    // resume.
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
  if (auto ready = init_engine(settings); !ready) return tl::make_unexpected(ready.error());
  auto impl = detail::start_io_thread(std::move(settings));
  if (!impl) return tl::make_unexpected(impl.error());
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(*impl)));
}

Result<std::shared_ptr<HttpClient>> HttpClient::create_on_main_loop(HttpClientSettings settings) {
  if (auto ready = init_engine(settings); !ready) return tl::make_unexpected(ready.error());
  auto impl = detail::start_on_main_loop(std::move(settings));
  if (!impl) return tl::make_unexpected(impl.error());
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(*impl)));
}

// Closes explicitly because a response may briefly hold the engine through its weak pointer, so
// releasing m_impl need not destroy it here.
HttpClient::~HttpClient() { m_impl->close(); }

const HttpClientSettings& HttpClient::settings() const { return m_impl->settings; }

// A refused request calls `done` on the caller's thread before start returns, so the caller must
// not hold a lock that `done` takes.
void HttpClient::start(HttpRequest request, std::size_t max_body, HeadCheck head_check,
                       std::function<void(CollectedResponse)> done) {
  auto prepared = detail::prepare(m_impl->settings, std::move(request));
  if (!prepared) {
    CollectedResponse refused;
    refused.failure = prepared.error().text;
    done(std::move(refused));
    return;
  }
  std::shared_ptr<Transfer> t = std::move(*prepared);
  // A weak reference: the engine's table holds its transfers strongly, and a strong one back would
  // be a cycle.
  t->client = m_impl;
  t->collect = true;
  t->max_body = max_body;
  t->head_check = std::move(head_check);
  t->done = std::move(done);
  m_impl->submit({Impl::Op::add, std::move(t)});
}

asio::awaitable<Result<HttpResponse>> HttpClient::send(HttpRequest request) {
  auto prepared = detail::prepare(m_impl->settings, std::move(request));
  if (!prepared) co_return tl::make_unexpected(prepared.error());
  std::shared_ptr<Transfer> t = std::move(*prepared);
  t->client = m_impl;
  m_impl->submit({Impl::Op::add, t});
  co_await wait_until(*t, [](Transfer& x) { return x.head_ready || x.finished || x.failure.has_value(); });
  {
    std::lock_guard lock(t->mutex);
    // The head is tested before the failure: a transfer that breaks after its head still yields a
    // response, and next_chunk reports the failure once the buffered chunks are read.
    if (!t->head_ready) co_return fail(t->failure.value_or("request failed"));
  }
  co_return HttpResponse(std::move(t));
}

}  // namespace quillet::support
