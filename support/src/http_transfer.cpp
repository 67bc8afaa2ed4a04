// One transfer: the request as the engine sends it, and the reply as the engine's callbacks hand
// it over (head lines, then body bytes), on the engine's thread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "http_engine.hpp"
#include "quillet/common/text.hpp"
#include "quillet/support/secret_bytes.hpp"

namespace quillet::support {

namespace {

using common::ascii_lower;
using Transfer = HttpResponse::Transfer;

// Body bytes buffered ahead of the reader before the transfer is paused, and the level below which
// it resumes. Keeps a slow reader of a large body from holding the whole body twice.
constexpr std::size_t k_high_water = 1 << 20;
// Bytes read from a socket per engine callback (the engine's default is 16 KiB); larger reads mean
// fewer rounds of the engine, and fewer wake-ups of the reader, for a large body.
constexpr long k_receive_buffer = 64 << 10;  // below the allocator's mmap threshold
// Consecutive pieces the reader has not taken yet are joined up to this size.
constexpr std::size_t k_join_below = 256 << 10;
// A collected compressed body up to this size is decoded on the engine's thread at its end; a
// larger one on the decoding thread, so that the engine (perhaps the window's main loop) goes on.
constexpr std::size_t k_decode_in_place = 256 << 10;

constexpr const char* k_corrupt = "corrupt compressed reply body";
constexpr const char* k_too_large = "reply body too large";
constexpr const char* k_cut_stream = "compressed reply body ended before its stream did";
constexpr const char* k_unproved_end = "reply body end not proved: the connection closed without a length";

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

/// The URL's scheme (lower case) and host as the engine will read them. A plain authority (letters,
/// digits, dots, hyphens and a port) is read here; anything else by the engine's own URL parser.
std::optional<std::pair<std::string, std::string>> scheme_and_host(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end != std::string::npos && scheme_end > 0) {
    const std::string_view rest = std::string_view(url).substr(scheme_end + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    const bool plain = !authority.empty() && std::all_of(authority.begin(), authority.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == ':';
    });
    const auto colon = authority.find(':');
    const std::string_view port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
    const bool port_ok = std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    const std::string_view scheme = std::string_view(url).substr(0, scheme_end);
    const bool scheme_ok = std::all_of(scheme.begin(), scheme.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
    });
    if (plain && port_ok && scheme_ok && colon != 0)
      return std::pair{ascii_lower(scheme), std::string(authority.substr(0, colon))};
  }
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::string scheme, host;
  const CURLUcode uc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  if (uc == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) scheme = part;
    curl_free(part);
    part = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) host = part;
    curl_free(part);
  }
  curl_url_cleanup(u);
  if (uc != CURLUE_OK || host.empty()) return std::nullopt;
  return std::pair{std::move(scheme), std::move(host)};
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return common::ascii_iequals(h.first, name); });
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * count;
  std::unique_lock lock(t.mutex);
  if (t.cancelled) return 0;
  if (t.head_ready) return len;  // trailers of a chunked body: not part of the head
  if (!t.reader.take_line(std::string_view(data, len))) return len;
  if (!t.publish_head_locked()) return 0;
  t.mark_dirty();
  return len;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * count;
  std::unique_lock lock(t.mutex);
  if (t.cancelled) return 0;
  if (!t.head_ready && !t.publish_head_locked()) return 0;
  if (!t.collect && t.buffered >= k_high_water) {
    t.paused = true;
    return CURL_WRITEFUNC_PAUSE;  // the engine keeps these bytes and hands them again on resume
  }
  if (!t.take_body_locked(reinterpret_cast<const std::uint8_t*>(data), len)) return 0;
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

}  // namespace

HttpResponse::Transfer::~Transfer() {
  if (easy != nullptr) curl_easy_cleanup(easy);
  if (wipe) {
    for (auto& chunk : chunks) wipe_buffer(chunk);
    wipe_buffer(collected);
    wipe_buffer(raw);
    for (curl_slist* item = header_list; item != nullptr; item = item->next)
      OPENSSL_cleanse(item->data, std::strlen(item->data));
    for (auto& [name, value] : request_headers) wipe_buffer(value);
  }
  if (header_list != nullptr) curl_slist_free_all(header_list);
}

void HttpResponse::Transfer::mark_dirty() {
  if (!dirty && dirty_list != nullptr) {
    dirty = true;
    dirty_list->push_back(easy);
  }
}

void HttpResponse::Transfer::notify(std::unique_lock<std::mutex>& lock) {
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
    r.prefix_size = prefix_size;
    lock.unlock();
    callback(std::move(r));
    return;
  }
  auto w = waiter.take();
  lock.unlock();
  if (w) w();
}

bool HttpResponse::Transfer::publish_head_locked() {
  HttpHead head = reader.take_head();
  head_ready = true;
  status = head.status;
  framing = head.framing;
  if (decode_requested) {
    std::string encodings;
    for (const auto& [name, value] : head.headers) {
      if (common::ascii_iequals(name, "content-encoding")) encodings.append(encodings.empty() ? "" : ",").append(value);
    }
    if (!encodings.empty()) {
      auto coding = detail::coding_of(encodings);
      if (!coding) {
        failure = coding.error().text;
        return false;
      }
      if (*coding) decoder = std::make_unique<detail::ContentDecoder>(**coding);
    }
  }
  if (decoder) {
    // A decoded body is handed on without the coding and the length that described it.
    std::erase_if(head.headers, [](const auto& h) {
      return common::ascii_iequals(h.first, "content-encoding") || common::ascii_iequals(h.first, "content-length");
    });
  }
  headers = std::move(head.headers);
  if (!decoder) content_length = head.content_length;
  if (!collect) return true;
  HeadVerdict verdict;
  if (head_check) verdict = head_check(ReplyHead{status, headers, content_length});
  if (!verdict.accept) {
    too_large = true;
    return false;
  }
  collected = std::move(verdict.prefix);
  prefix_size = collected.size();
  if (content_length && *content_length <= max_body)
    collected.reserve(prefix_size + static_cast<std::size_t>(*content_length));
  return true;
}

bool HttpResponse::Transfer::take_body_locked(const std::uint8_t* data, std::size_t len) {
  raw_received += len;
  if (collect) {
    if (decoder) {
      // Decoded at the end; a compressed body may be a little larger than what it decodes to.
      if (raw.size() + len > max_body + (max_body >> 4) + 4096) {
        too_large = true;
        return false;
      }
      raw.insert(raw.end(), data, data + len);
      return true;
    }
    if (collected.size() - prefix_size + len > max_body) {
      too_large = true;
      return false;
    }
    if (wipe) append_wiping(collected, std::span<const std::uint8_t>(data, len));
    else collected.insert(collected.end(), data, data + len);
    return true;
  }
  std::vector<std::uint8_t> decoded;
  if (decoder) {
    if (decoder->feed({data, len}, decoded, std::numeric_limits<std::size_t>::max()) !=
        detail::ContentDecoder::Outcome::ok) {
      failure = k_corrupt;
      return false;
    }
    data = decoded.data();
    len = decoded.size();
  }
  if (len > 0) {
    // A secret's pieces are never joined: growing a piece would leave its old block unwiped.
    if (!wipe && !chunks.empty() && chunks.back().size() + len <= k_join_below) {
      chunks.back().insert(chunks.back().end(), data, data + len);
    } else if (decoder) {
      chunks.push_back(std::move(decoded));
    } else {
      chunks.emplace_back(data, data + len);
    }
    buffered += len;
  }
  mark_dirty();
  return true;
}

bool HttpResponse::Transfer::decode_elsewhere() const { return collect && decoder && raw.size() > k_decode_in_place; }

void HttpResponse::Transfer::complete_locked() {
  if (collect && decoder && !raw.empty()) {
    const auto outcome = decoder->feed(raw, collected, prefix_size + max_body);
    if (wipe) wipe_buffer(raw);
    raw = {};
    if (outcome == detail::ContentDecoder::Outcome::too_large) {
      too_large = true;
      failure = k_too_large;
    } else if (outcome == detail::ContentDecoder::Outcome::corrupt) {
      failure = k_corrupt;
    }
  }
  const bool body_expected = !(head_request || status < 200 || status == 204 || status == 304);
  if (!failure && body_expected) {
    // A body that ends where the connection closes may have been cut anywhere; only a compressed
    // stream that reached its own end proves it whole.
    if (decoder) {
      if (!decoder->ended() && (raw_received > 0 || framing == BodyFraming::close)) failure = k_cut_stream;
    } else if (framing == BodyFraming::close) {
      failure = k_unproved_end;
    }
  }
  if (!failure) finished = true;
}

namespace detail {

namespace {

// Easy handles of ended transfers, kept for the next transfers of any client: resetting a handle
// costs the engine a fraction of making a new one. Each holds its receive buffer, hence the bound
// (about the requests of a large burst).
constexpr std::size_t k_spare_handles = 64;

struct SpareHandles {
  std::mutex mutex;
  std::vector<CURL*> handles;
};

SpareHandles& spare_handles() {
  static auto* spares = new SpareHandles;  // never destroyed: handles may be released at exit
  return *spares;
}

}  // namespace

CURL* take_easy_handle() {
  auto& spares = spare_handles();
  {
    std::lock_guard lock(spares.mutex);
    if (!spares.handles.empty()) {
      CURL* easy = spares.handles.back();
      spares.handles.pop_back();
      return easy;
    }
  }
  return curl_easy_init();
}

void release_easy_handle(CURL* easy, bool reusable) {
  if (easy == nullptr) return;
  auto& spares = spare_handles();
  if (reusable) {
    {
      std::lock_guard lock(spares.mutex);
      reusable = spares.handles.size() < k_spare_handles;
    }
    if (reusable) {
      // Back to the defaults of a new handle; its connections are the pool's, not the handle's.
      curl_easy_reset(easy);
      std::lock_guard lock(spares.mutex);
      if (spares.handles.size() < k_spare_handles) {
        spares.handles.push_back(easy);
        return;
      }
    }
  }
  curl_easy_cleanup(easy);
}

Result<std::shared_ptr<Transfer>> prepare(const HttpClientSettings& s, HttpRequest request) {
  if (!is_token(request.method)) return fail("invalid HTTP method");
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name) || !is_safe_header_value(value)) return fail("invalid header: " + name);
  }

  auto parts = scheme_and_host(request.url);
  if (!parts) return fail("invalid URL");
  auto& [scheme, host] = *parts;
  if (scheme == "http") {
    if (!s.allow_loopback_http) return fail("URL scheme not allowed: http");
    if (!is_loopback_literal(host)) return fail("plain http is allowed only to loopback addresses");
  } else if (scheme != "https") {
    return fail("URL scheme not allowed: " + scheme);
  }

  auto t = std::make_shared<Transfer>();
  t->url = std::move(request.url);
  t->body = std::move(request.body);
  t->wipe = request.wipe_reply;
  t->head_request = request.method == "HEAD";
  t->method = std::move(request.method);
  t->request_headers = std::move(request.headers);
  t->reader = HttpHeadReader(s.max_redirects);
  return t;
}

bool configure(const HttpClientSettings& s, Transfer* t) {
  t->easy = take_easy_handle();
  if (t->easy == nullptr) return false;
  CURL* e = t->easy;
  const char* protocols = s.allow_loopback_http ? "http,https" : "https";
  curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, s.max_redirects > 0 ? 1L : 0L);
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
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
  if (!s.ca_bundle_pem.empty()) {
    curl_blob blob{const_cast<char*>(s.ca_bundle_pem.data()), s.ca_bundle_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  }

  if (t->head_request) {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (t->method != "GET" || !t->body.empty()) {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t->method.c_str());
  }
  if (!t->body.empty() && !t->head_request) {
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
  std::string line;
  for (const auto& [name, value] : t->request_headers) {
    line.assign(name).append(value.empty() ? ";" : ": ").append(value);
    ok = ok && append(line);
    if (t->wipe) OPENSSL_cleanse(line.data(), line.size());  // a header line may hold a bearer token
  }
  if (!has_header(t->request_headers, "accept")) ok = ok && append("Accept:");
  if (!has_header(t->request_headers, "content-type")) ok = ok && append("Content-Type:");
  ok = ok && append("Expect:");
  if (t->wipe) {
    for (auto& [name, value] : t->request_headers) wipe_buffer(value);
  }
  if (!ok) return false;
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  if (s.decode_compressed && !has_header(t->request_headers, "accept-encoding")) {
    // Asked for here, decoded by the transfer itself (the engine hands the bytes on as they came).
    t->decode_requested = true;
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip,deflate,br");
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }
  t->request_headers = {};
  return true;
}

CURLM* new_multi(const HttpClientSettings& s) {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return nullptr;
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(s.max_idle_per_host * s.expected_hosts));
  return multi;
}

}  // namespace detail

}  // namespace quillet::support
