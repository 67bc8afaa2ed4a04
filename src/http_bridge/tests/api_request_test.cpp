/*
 * Runs api_request against a local test server and checks what it refuses, what it sends and how
 * it frames the reply. The fixture starts the server, points one entry of a three-service table at
 * it, and drives each call to its end on a private io_context. The request path selects the canned
 * reply, so a test picks a server behaviour by naming it in the path it calls. Later tests share
 * one client among many concurrent calls to count connections, reach a TLS server through an
 * injected authority, and enter through the overload that takes a framework payload.
 */
#include "quillet/http_bridge/api_request.hpp"

#include <array>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "http_test_server.hpp"
#include "quillet/support/runtime.hpp"

namespace {

using quillet::Result;
using quillet::config::ServiceBase;
using quillet::framework::Bytes;
using quillet::framework::Headers;
using quillet::http_bridge::api_client_settings;
using quillet::http_bridge::api_request;
using quillet::http_bridge::ApiHttpClient;
using quillet::support::HttpClient;
using quillet::testing::http_reply;
using quillet::testing::ServerConnection;
using quillet::testing::ServerRequest;
using quillet::testing::TestCertificates;
using quillet::testing::TestServer;

// Runs during static initialisation, so the exemption of the loopback names is in the environment
// before a test creates a client. The last argument of setenv replaces an inherited no_proxy
// value.
const bool g_no_proxy = [] { return ::setenv("no_proxy", "127.0.0.1,::1,localhost", 1) == 0; }();

// 32 * 1024 * 1024 bytes, the same 32 MiB the refusal text names. The size of the chunked replies
// and the declared lengths derive from it, so it has to move together with the bridge's own limit.
constexpr std::size_t k_limit = 33'554'432;

// Percent-encodes each byte outside letters, digits and "-_.~" as two upper-case hex digits. For
// '[' (0x5B) the high half gives '5' and the low half 'B', so the output is "%5B".
std::string encode(std::string_view s) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    // Where char is signed, a byte such as 0xC3 would be negative: undefined for isalnum and a
    // wrong index into k_hex.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(ch);
    } else {
      out += {'%', k_hex[c >> 4], k_hex[c & 0xF]};
    }
  }
  return out;
}

// Takes the forwarded list as plain JSON and encodes it here. Without a list the header is left
// out altogether, which differs from sending an empty one. Tests that need a badly encoded list
// append the header themselves.
Headers call(std::string service, std::string method, std::string path, std::optional<std::string> forwarded = {}) {
  Headers h{{"x-quillet-service", std::move(service)},
            {"x-quillet-method", std::move(method)},
            {"x-quillet-path", std::move(path)}};
  if (forwarded) h.emplace_back("x-quillet-headers", encode(*forwarded));
  return h;
}

struct Frame {
  std::string head;
  nlohmann::json json;
  std::string body;
};

// Splits a reply into a four-byte big-endian head length, the JSON head and the body, which is
// whatever follows. Length bytes 0, 0, 1, 2 mean a head of 258 bytes. The buffer must hold the
// four length bytes and the whole head.
Frame unframe(const Bytes& b) {
  EXPECT_GE(b.size(), 4u);
  const std::size_t n = (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) | (std::size_t{b[2]} << 8) | b[3];
  Frame f;
  f.head.assign(b.begin() + 4, b.begin() + 4 + static_cast<std::ptrdiff_t>(n));
  // With exceptions off, a head that is not JSON gives a discarded value instead of throwing; the
  // raw text stays in head for exact comparison.
  f.json = nlohmann::json::parse(f.head, nullptr, false);
  f.body.assign(b.begin() + 4 + static_cast<std::ptrdiff_t>(n), b.end());
  return f;
}

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

class Bridge : public ::testing::Test {
 protected:
  // A null handler selects serve, the path-driven default.
  explicit Bridge(quillet::testing::ServerHandler handler = nullptr)
      : m_server(handler ? std::move(handler) : [](const ServerRequest& r, ServerConnection& c) { serve(r, c); }) {}

  // The client is made here and not in the constructor because settings() is virtual: called from
  // the base constructor it would not reach a derived override. Only "tovane" leads to the test
  // server. The other two entries point at a port where nothing listens, so a call routed to the
  // wrong service fails to connect instead of passing.
  void SetUp() override {
    m_origin = m_server.origin();
    m_services = {ServiceBase{"accountd", "http://127.0.0.1:1"}, ServiceBase{"tovane", m_origin},
                  ServiceBase{"morvex", "http://127.0.0.1:1"}};
    auto c = HttpClient::create(settings());
    ASSERT_TRUE(c) << c.error().text;
    m_client.client = *c;
  }

  // Passes true because the test server speaks plain HTTP on loopback. A derived fixture overrides
  // this to change single values.
  virtual quillet::support::HttpClientSettings settings() { return api_client_settings(true); }

  // The default server: the reply each test names by its path.
  static void serve(const ServerRequest& r, ServerConnection& c) {
    const std::string& t = r.target;
    if (t == "/redirect") {
      c.write(http_reply(302, "", "Location: https://elsewhere.example/x\r\n"));
    } else if (t == "/cookies") {
      // Mixes two cookie headers in different letter case with one that must survive, a Latin-1
      // byte (0xE9), and a value holding a quote and a backslash that the JSON head must escape.
      c.write(http_reply(
          200, "ok", "Set-Cookie: a=1\r\nX-Kept: k\r\nset-cookie2: b=2\r\nX-Accent: caf\xE9\r\nX-Quote: \"q\\\r\n"));
    } else if (t == "/404" || t == "/500") {
      c.write(http_reply(std::stoi(t.substr(1)), "{\"code\":\"nope\"}", "Content-Type: application/json\r\n"));
    } else if (t == "/empty") {
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    } else if (t == "/chunked-limit" || t == "/chunked-over") {
      // The limit is 32 blocks of 1 MiB, so "/chunked-limit" sends 32 full chunks and
      // "/chunked-over" sends those and a last chunk of a single byte.
      const std::size_t total = k_limit + (t == "/chunked-over" ? 1 : 0);
      static const std::string block(1 << 20, 'z');
      char size_line[32];
      c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
      for (std::size_t sent = 0; sent < total;) {
        const std::size_t n = std::min(block.size(), total - sent);
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
        // A failed write ends the reply, since the client may hang up as soon as the limit is
        // passed.
        if (!c.write(size_line) || !c.write(std::string_view(block).substr(0, n)) || !c.write("\r\n")) return;
        sent += n;
      }
      // The zero-size chunk ends the body; the trailer after it must not show up among the framed
      // headers.
      c.write("0\r\nX-Trailer: t\r\n\r\n");
    } else if (t == "/declared-over") {
      c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(k_limit + 1) + "\r\n\r\n");
      c.pause(std::chrono::seconds(10));  // nothing more: the bridge must not wait for a body
    } else if (t == "/head-over") {
      // Declares 64 MiB and sends none of it, which is a complete answer to a HEAD request.
      c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(k_limit * 2) + "\r\n\r\n");
    } else if (t == "/drop-before-head") {
      // Stops in the middle of a header line, so the client never sees a finished head.
      c.write("HTTP/1.1 200 OK\r\nContent-");
      c.close();
    } else if (t == "/drop-mid-body") {
      // Here the head is complete, but only 7 of the promised 100 body bytes arrive before the
      // close.
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
      c.close();
    } else if (t == "/slow-head") {
      c.pause(std::chrono::seconds(10));
    } else if (t == "/slow-body") {
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
      c.pause(std::chrono::seconds(10));
    } else {
      c.write(http_reply(200, "echo:" + r.body, "X-A: 1\r\n"));
    }
  }

  // Runs one call to completion on the calling thread. A body of nullopt stands for a call that
  // came with JSON arguments, while empty Bytes is a raw body of no length. The lambda captures
  // locals by reference, which holds because run() returns only after the coroutine has finished
  // and filled out.
  Result<Bytes> request(Headers h, std::optional<Bytes> body = Bytes{}) {
    asio::io_context io;
    std::optional<Result<Bytes>> out;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          out.emplace(co_await api_request(m_client, m_services, std::move(body), std::move(h)));
        },
        asio::detached);
    io.run();
    return std::move(*out);
  }

  // For calls that must succeed. ASSERT macros need a function returning void, so a failure is
  // recorded with EXPECT and an empty Frame goes back to the caller.
  Frame ok(Headers h, std::optional<Bytes> body = Bytes{}) {
    auto got = request(std::move(h), std::move(body));
    EXPECT_TRUE(got) << got.error().text;
    return got ? unframe(*got) : Frame{};
  }

  TestServer m_server;
  std::string m_origin;
  std::array<ServiceBase, 3> m_services;
  ApiHttpClient m_client;
};

// One bad call and the exact text it must be refused with. With raw_body false the call is made as
// if it carried JSON arguments.
struct Refusal {
  const char* name;
  Headers headers;
  bool raw_body;
  const char* failure;
};

// Each case goes through the full request path with a working server behind "tovane", so a check
// that let a call through would show up as a connection in the final count.
TEST_F(Bridge, EveryCheckRefusesWithItsTextAndSendsNothing) {
  const std::string h = "x-quillet-headers";
  auto without = [](Headers hs, std::string_view name) {
    std::erase_if(hs, [&](const auto& p) { return p.first == name; });
    return hs;
  };
  // Appends the value as given, without encoding, so a case can supply broken percent-encoded
  // text.
  auto with = [](Headers hs, std::string name, std::string value) {
    hs.emplace_back(std::move(name), std::move(value));
    return hs;
  };
  const Headers good = call("tovane", "GET", "/v0/x");
  // Some cases break several rules to pin the order of the checks. "service first" has an unknown
  // service, a bad method, a bad path and no raw body, and must report the service; the last case
  // shows that the forwarded list is judged before the kind of body. A header value with a byte
  // outside printable ASCII counts as missing, not as malformed. The NUL case gives its length, 7,
  // because a plain literal would end at the NUL and leave a valid "[]".
  const Refusal cases[] = {
      {"no service header", without(good, "x-quillet-service"), true, "missing x-quillet-service"},
      {"service byte above 0x7E", call("tovane\x80", "GET", "/"), true, "missing x-quillet-service"},
      {"service key case", call("Tovane", "GET", "/"), true, "unknown service"},
      {"service empty", call("", "GET", "/"), true, "unknown service"},
      {"service first", call("nope", "TRACE", "//x"), false, "unknown service"},
      {"no method header", without(good, "x-quillet-method"), true, "missing x-quillet-method"},
      {"method trace", call("tovane", "TRACE", "/"), true, "unsupported HTTP method"},
      {"method connect", call("tovane", "connect", "/"), true, "unsupported HTTP method"},
      {"method empty", call("tovane", "", "/"), true, "unsupported HTTP method"},
      {"method non-ASCII letter", call("tovane", "get\xC4\xB1", "/"), true, "missing x-quillet-method"},
      {"no path header", without(good, "x-quillet-path"), true, "missing x-quillet-path"},
      {"path with tab byte 0x01", call("tovane", "GET", "/a\x01"), true, "missing x-quillet-path"},
      {"path double slash", call("tovane", "GET", "//evil"), true, "path must start with a single '/'"},
      {"path traversal", call("tovane", "GET", "/%2e%2e/x"), true,
       "path contains disallowed traversal or scheme sequence"},
      {"headers control byte", with(good, h, "%5B%5D\x01"), true, "invalid x-quillet-headers"},
      {"headers not UTF-8", with(good, h, "%5B%22%FF%22%5D"), true, "invalid UTF-8 x-quillet-headers"},
      {"headers object", call("tovane", "GET", "/", R"({"accept":"x"})"), true, "malformed x-quillet-headers JSON"},
      {"headers three strings", call("tovane", "GET", "/", R"([["accept","a","b"]])"), true,
       "malformed x-quillet-headers JSON"},
      {"headers number value", call("tovane", "GET", "/", R"([["accept",1]])"), true,
       "malformed x-quillet-headers JSON"},
      {"headers not JSON", call("tovane", "GET", "/", "[[accept"), true, "malformed x-quillet-headers JSON"},
      {"headers, NUL and junk", call("tovane", "GET", "/", std::string("[]\0junk", 7)), true,
       "malformed x-quillet-headers JSON"},
      {"headers nested too deeply", call("tovane", "GET", "/", std::string(257, '[') + std::string(257, ']')), true,
       "malformed x-quillet-headers JSON"},
      {"header value newline", call("tovane", "GET", "/", R"([["authorization","a\nb"]])"), true,
       "invalid header value"},
      {"header value DEL", call("tovane", "GET", "/", "[[\"accept\",\"a\x7F\"]]"), true, "invalid header value"},
      {"JSON arguments", good, false, "expected raw request body"},
      {"JSON arguments after header checks", call("tovane", "GET", "/", "{}"), false,
       "malformed x-quillet-headers JSON"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = request(c.headers, c.raw_body ? std::optional<Bytes>(Bytes{}) : std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, c.failure);
  }
  EXPECT_EQ(m_server.connections(), 0) << "a refused call must send nothing";
}

// The method goes out in upper case and header names in lower case, while the target is sent as
// written. A repeated allowed header stays as two entries in their original order. The dropped
// "x-evil" holds a newline and still does not fail the call, so values are checked only for
// headers that are forwarded.
TEST_F(Bridge, SendsTheCheckedRequestWithOnlyAllowedHeadersInOrder) {
  auto f = ok(call("tovane", "patch", "/v0/a%20b?q=a:b@c",
                   R"([["Cookie","c=1"],["X-DV-Machine-Id","m1"],["accept","a"],["User-Agent","u"],["ACCEPT","b"],)"
                   R"(["content-type","application/json"],["x-evil","\n"]])"),
              bytes("{\"n\":1}"));
  EXPECT_EQ(f.body, "echo:{\"n\":1}");
  const auto seen = m_server.requests().at(0);
  EXPECT_EQ(seen.method, "PATCH");
  EXPECT_EQ(seen.target, "/v0/a%20b?q=a:b@c");
  std::vector<std::pair<std::string, std::string>> sent;
  for (const auto& [name, value] : seen.headers) {
    // These three are left out of the comparison because the HTTP client adds them itself.
    if (name != "Host" && name != "Content-Length" && name != "Accept-Encoding") sent.emplace_back(name, value);
  }
  const std::vector<std::pair<std::string, std::string>> expected{
      {"x-dv-machine-id", "m1"}, {"accept", "a"}, {"accept", "b"}, {"content-type", "application/json"}};
  EXPECT_EQ(sent, expected);
  // The body {"n":1} is 7 bytes long.
  EXPECT_EQ(seen.values("content-length"), (std::vector<std::string>{"7"}));
}

// The forwarded list is read alike however its JSON is spelt: plain, with white space between the
// tokens, with escapes in its strings, with a value beyond ASCII.
TEST_F(Bridge, ReadsTheForwardedListAlikeWhateverItsJsonSpelling) {
  struct Spelling {
    const char* name;
    std::string json;
    const char* request_id;
  };
  const Spelling spellings[] = {
      {"plain", R"([["accept","a b"],["X-Request-Id","r/1"]])", "r/1"},
      {"white space", " \t[ [ \"accept\" ,\"a b\"] ,\r\n[\"X-Request-Id\", \"r/1\" ] ]\n", "r/1"},
      {"escapes", R"([["\u0061ccept","a\u0020b"],["X-Request-Id","r\/1\\"]])", "r/1\\"},
      {"beyond ASCII", "[[\"accept\",\"a b\"],[\"X-Request-Id\",\"r\xC3\xA9\"]]", "r\xC3\xA9"},
  };
  // The server keeps its requests across the loop, so the n-th spelling is found at index n.
  std::size_t sent = 0;
  for (const Spelling& s : spellings) {
    SCOPED_TRACE(s.name);
    (void)ok(call("tovane", "GET", "/v0/x", s.json), Bytes{});
    const auto seen = m_server.requests().at(sent++);
    EXPECT_EQ(seen.values("accept"), (std::vector<std::string>{"a b"}));
    EXPECT_EQ(seen.values("x-request-id"), (std::vector<std::string>{s.request_id}));
  }
}

// The allow-list written out in full, so that a header dropped from the bridge's list (in
// config/app.json) fails here, not as a time-out somewhere a service needed it.
TEST_F(Bridge, ForwardsEveryAllowedHeaderAndNoOther) {
  const std::vector<std::pair<std::string, std::string>> allowed{
      {"authorization", "Bearer t1"},   {"content-type", "application/json"},
      {"accept", "application/json"},   {"idempotency-key", "k1"},
      {"x-filename", "a.pdf"},          {"if-none-match", "\"e1\""},
      {"x-request-id", "r1"},           {"x-morvex-client-capabilities", "c1"},
      {"x-dv-machine-id", "m1"},        {"x-dv-client-kind", "desktop"},
      {"x-dv-client-version", "0.1.8"}, {"x-dv-device-label", "d1"}};
  // The last name extends an allowed one, so matching by prefix would let it through and fail the
  // test.
  const std::vector<std::string> refused{"cookie",
                                         "host",
                                         "origin",
                                         "referer",
                                         "user-agent",
                                         "content-length",
                                         "content-encoding",
                                         "transfer-encoding",
                                         "te",
                                         "connection",
                                         "upgrade",
                                         "expect",
                                         "proxy-authorization",
                                         "x-forwarded-for",
                                         "forwarded",
                                         "range",
                                         "x-quillet-service",
                                         "x-quillet-path",
                                         "x-api-key",
                                         "accept-encoding",
                                         "x-dv-machine-id-2"};
  nlohmann::json pairs = nlohmann::json::array();
  // Alternates refused and allowed names, so that dropping one must not disturb its neighbours or
  // their order. The lists hold 21 and 12 names; from the thirteenth round on only refused ones
  // are left.
  for (std::size_t i = 0; i < std::max(allowed.size(), refused.size()); ++i) {
    if (i < refused.size()) pairs.push_back({refused[i], "refused"});
    if (i < allowed.size()) pairs.push_back({allowed[i].first, allowed[i].second});
  }
  ok(call("tovane", "POST", "/headers", pairs.dump()), bytes("{}"));
  const auto seen = m_server.requests().at(0);
  std::vector<std::pair<std::string, std::string>> sent;
  for (const auto& [name, value] : seen.headers) {
    // Checked before the filter below, because host, content-length and accept-encoding are also
    // in the refused list. The marker value tells a forwarded one from the client's own.
    if (value == "refused") ADD_FAILURE() << "forwarded " << name;
    if (name != "Host" && name != "Content-Length" && name != "Accept-Encoding") sent.emplace_back(name, value);
  }
  EXPECT_EQ(sent, allowed);
}

// A raw body of no length must lead to a request without any content-length header, not one that
// says 0.
TEST_F(Bridge, EmptyBodySendsNoBodyAndAnEmptyReplyEndsAfterTheHead) {
  auto f = ok(call("tovane", "POST", "/empty"));
  EXPECT_TRUE(m_server.requests().at(0).values("content-length").empty());
  EXPECT_EQ(f.head, R"({"status":200,"headers":[["content-length","0"]]})");
  EXPECT_EQ(f.body, "");
}

TEST_F(Bridge, FramesStatusHeadersAndBody) {
  auto got = request(call("tovane", "GET", "/hello"));
  ASSERT_TRUE(got) << got.error().text;
  const std::string head = R"({"status":200,"headers":[["content-length","5"],["x-a","1"]]})";
  // The head is 61 bytes, so the length prefix is 0, 0, 0, 61. One byte is enough here only
  // because the head is shorter than 256 bytes.
  Bytes expected{0, 0, 0, static_cast<std::uint8_t>(head.size())};
  expected.insert(expected.end(), head.begin(), head.end());
  for (char c : std::string("echo:")) expected.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(*got, expected);
}

TEST_F(Bridge, ErrorStatusesAndRedirectsAreOrdinaryAnswers) {
  for (const char* path : {"/404", "/500"}) {
    auto f = ok(call("tovane", "GET", path));
    // Skips the slash, so "/404" is compared as the number 404.
    EXPECT_EQ(f.json["status"], std::stoi(path + 1));
    EXPECT_EQ(f.body, "{\"code\":\"nope\"}");
  }
  auto r = ok(call("tovane", "GET", "/redirect"));
  EXPECT_EQ(r.head, R"({"status":302,"headers":[["content-length","0"],["location","https://elsewhere.example/x"]]})");
  EXPECT_EQ(m_server.requests().size(), 3u) << "the redirect is not followed";
}

// The server's byte 0xE9 is read as U+00E9 and written to the JSON head as the UTF-8 pair C3 A9.
// Both cookie headers disappear whatever their letter case, and the others keep the order in which
// they arrived.
TEST_F(Bridge, ReplyHeadersAreLowerCasedReadAsLatin1AndCookiesDropped) {
  auto f = ok(call("tovane", "GET", "/cookies"));
  EXPECT_EQ(f.head,
            "{\"status\":200,\"headers\":[[\"content-length\",\"2\"],[\"x-kept\",\"k\"],"
            "[\"x-accent\",\"caf\xC3\xA9\"],[\"x-quote\",\"\\\"q\\\\\"]]}");
}

// Chunked replies declare no length, so the limit can only be enforced by counting bytes as they
// arrive: 33,554,432 pass and 33,554,433 do not.
TEST_F(Bridge, BodyOfExactlyTheLimitIsAnsweredAndOneByteMoreIsRefused) {
  auto at = request(call("tovane", "GET", "/chunked-limit"));
  ASSERT_TRUE(at) << at.error().text;
  const Frame f = unframe(*at);
  EXPECT_EQ(f.body.size(), k_limit);
  EXPECT_EQ(f.head, R"({"status":200,"headers":[["transfer-encoding","chunked"]]})") << "trailers are not headers";

  auto over = request(call("tovane", "GET", "/chunked-over"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, "response body exceeded 32 MiB limit");
}

TEST_F(Bridge, DeclaredLengthAboveTheLimitIsRefusedBeforeReadingUnlessTheReplyHasNoBody) {
  // The server stays silent for 10 seconds after its head, so an answer within 5 shows that the
  // declared length alone caused the refusal.
  const auto started = std::chrono::steady_clock::now();
  auto over = request(call("tovane", "GET", "/declared-over"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, "response body exceeded 32 MiB limit");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5))
      << "refused without waiting for a body";

  // The declared 64 MiB is over the limit too, but a HEAD reply carries no body, so the length
  // must not count against it.
  auto head = ok(call("tovane", "HEAD", "/head-over"));
  EXPECT_EQ(head.json["status"], 200);
  EXPECT_EQ(head.body, "");
}

// The failure text depends on how far the reply got: until the head is complete the request itself
// has failed, and afterwards only the reading of the body. A refused connection belongs to the
// first kind.
TEST_F(Bridge, ABreakBeforeTheHeadIsANetworkFailureAndAfterItAReadFailure) {
  for (auto [path, text] : {std::pair{"/drop-before-head", "network request failed"},
                            std::pair{"/drop-mid-body", "failed reading response body"}}) {
    SCOPED_TRACE(path);
    auto got = request(call("tovane", "GET", path));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, text);
  }
  m_services[0].base_url = "http://127.0.0.1:1";  // nothing listens there
  auto refused = request(call("accountd", "GET", "/"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "network request failed");
}

// Shortens the time-out to 300 ms, far below the server's 10-second pauses, so the slow replies
// end by time-out and not by the server closing.
class SlowBridge : public Bridge {
 protected:
  quillet::support::HttpClientSettings settings() override {
    auto s = api_client_settings(true);
    s.request_timeout = std::chrono::milliseconds(300);
    return s;
  }
};

// One time-out spans the exchange, and its failure text follows the same split as a broken
// connection: before the head or after it.
TEST_F(SlowBridge, TheWholeRequestTimeOutCoversHeadAndBody) {
  for (auto [path, text] :
       {std::pair{"/slow-head", "network request failed"}, std::pair{"/slow-body", "failed reading response body"}}) {
    SCOPED_TRACE(path);
    auto got = request(call("tovane", "GET", path));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, text);
  }
}

TEST_F(Bridge, ConcurrentCallsShareOneConnectionPool) {
  quillet::support::Runtime rt(4, 1);
  // Starts eight calls at once and waits for all of them, so a wave never overlaps the one before
  // it. Three waves make 24 requests, and without reuse they would need 24 connections, not 8.
  auto wave = [&] {
    std::vector<std::future<Result<Bytes>>> calls;
    for (int i = 0; i < 8; ++i) {
      calls.push_back(asio::co_spawn(
          rt.executor(), api_request(m_client, m_services, Bytes{}, call("tovane", "GET", "/x")), asio::use_future));
    }
    for (auto& c : calls) {
      auto got = c.get();
      ASSERT_TRUE(got) << got.error().text;
    }
  };
  wave();
  wave();
  wave();
  EXPECT_LE(m_server.connections(), 8) << "later calls reuse the pooled connections";
  EXPECT_EQ(m_server.requests().size(), 24u);
}

// A burst above the idle bound (24 connections) keeps its connections through the burst and the
// next one, rather than reconnecting for most of its requests.
TEST_F(Bridge, BurstsAboveTheIdleBoundReuseTheirConnections) {
  quillet::support::Runtime rt(4, 1);
  constexpr int k_in_flight = 64;
  auto wave = [&] {
    std::vector<std::future<Result<Bytes>>> calls;
    for (int i = 0; i < k_in_flight; ++i) {
      calls.push_back(asio::co_spawn(
          rt.executor(), api_request(m_client, m_services, Bytes{}, call("tovane", "GET", "/x")), asio::use_future));
    }
    for (auto& c : calls) {
      auto got = c.get();
      ASSERT_TRUE(got) << got.error().text;
    }
  };
  // Five bursts make 320 requests against an allowance of 64 + 16 = 80 connections. Opening 17 new
  // ones in each of the four later bursts would come to 132 and fail.
  for (int i = 0; i < 5; ++i) wave();
  // Never more connections than requests at once (plus a little); with the bound fixed at 24, each
  // burst after the first opened about 17 new ones.
  EXPECT_LE(m_server.connections(), k_in_flight + k_in_flight / 4) << "later bursts reuse the connections";
}

TEST(BridgeTls, ReachesAnHttpsServiceTrustedThroughAnInjectedAuthority) {
  auto certs = TestCertificates::make();
  TestServer server([](const ServerRequest&, ServerConnection& c) { c.write(http_reply(200, "secure")); },
                    certs.cert_file, certs.key_file);
  auto settings = api_client_settings(false);  // https only, as in the production edition
  // The test server's certificate is signed by an authority made for this run, so the handshake
  // succeeds only if the client takes its trust from this setting.
  settings.ca_bundle_pem = certs.ca_pem;
  auto c = HttpClient::create(settings);
  ASSERT_TRUE(c);
  ApiHttpClient client{*c};
  const std::string origin = server.origin();
  const std::array<ServiceBase, 1> services{ServiceBase{"morvex", origin}};
  asio::io_context io;
  auto fut =
      asio::co_spawn(io, api_request(client, services, Bytes{}, call("morvex", "GET", "/v0/forms")), asio::use_future);
  // Must come before fut.get(): this thread is the only one running the context, so waiting on the
  // future first would block for ever.
  io.run();
  auto got = fut.get();
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(unframe(*got).body, "secure");
}

}  // namespace

namespace {

// The dispatcher's entry: the call's payload as the framework hands it, against this build's table.
TEST(BridgeDispatch, TellsRawBodiesFromJsonArgumentsAndUsesTheBuildsServiceTable) {
  auto made = quillet::http_bridge::make_api_http_client();
  ASSERT_TRUE(made) << made.error().text;
  // Gives each call a fresh context, and runs it to the end before reading the future, for the
  // same reason.
  auto run = [&](quillet::framework::Payload payload, Headers headers) {
    asio::io_context io;
    auto fut = asio::co_spawn(io, api_request(*made, std::move(payload), std::move(headers)), asio::use_future);
    io.run();
    return fut.get();
  };
  // The payload's type decides the outcome. Service, method and path are acceptable here, so the
  // refusal can only come from the JSON object standing where raw bytes are expected.
  quillet::framework::Payload json = nlohmann::json::object();
  auto refused = run(std::move(json), call("tovane", "GET", "/v0/x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "expected raw request body");

  quillet::framework::Payload raw = Bytes{};
  // This payload is of the right kind, so the call gets as far as the table lookup and fails on
  // the service name.
  auto unknown = run(std::move(raw), call("elsewhere", "GET", "/"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text, "unknown service");
}

}  // namespace
