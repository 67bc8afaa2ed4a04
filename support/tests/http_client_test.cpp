/*
 * Runs HttpClient against servers on loopback and checks both what reaches the server and what
 * comes back. A typical test gives a TestServer a handler that writes the reply, makes a client
 * with client(), and lets run() drive fetch() until the whole body or an error is there. Failures
 * arrive as values with a text, which the tests compare. Tests that need overlapping requests, or
 * a close in mid-request, run their own io_context. The HTTP/2 test starts a Node process and is
 * skipped when that does not come up.
 */
#include "quillet/support/http_client.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "http_test_server.hpp"

namespace {

using quillet::Result;
using quillet::support::HttpClient;
using quillet::support::HttpClientSettings;
using quillet::support::HttpHeaders;
using quillet::support::HttpRequest;
using quillet::testing::http_reply;
using quillet::testing::ServerConnection;
using quillet::testing::ServerRequest;
using quillet::testing::TestCertificates;
using quillet::testing::TestServer;

// Loopback must never go through a proxy the environment may name.
const bool g_no_proxy = [] { return ::setenv("no_proxy", "127.0.0.1,::1,localhost", 1) == 0; }();

// Blocks until the task is done: io.run() returns once the coroutine has finished and no work is
// left. That is why the lambda may refer to locals of this function. The optional lets T be a type
// without a default constructor.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); }, asio::detached);
  io.run();
  return std::move(*out);
}

struct Fetched {
  std::uint16_t status = 0;
  HttpHeaders headers;
  std::optional<std::uint64_t> content_length;
  std::string body;
};

// Copies the head, then reads chunks to the end. An error from send() and one from next_chunk()
// come back alike, so a test that must tell them apart reads the response itself.
asio::awaitable<Result<Fetched>> fetch(HttpClient& client, HttpRequest request) {
  auto response = co_await client.send(std::move(request));
  if (!response) co_return tl::make_unexpected(response.error());
  Fetched f{response->status(), response->headers(), response->content_length(), {}};
  for (;;) {
    auto chunk = co_await response->next_chunk();
    if (!chunk) co_return tl::make_unexpected(chunk.error());
    // Three outcomes: an error, a chunk, or an empty optional, which marks the end of the body.
    if (!*chunk) break;
    f.body.append((*chunk)->begin(), (*chunk)->end());
  }
  co_return f;
}

// Switches plain http to loopback on whatever the caller passed. A test of the refusal without
// that setting has to call HttpClient::create itself.
std::shared_ptr<HttpClient> client(HttpClientSettings s = {}) {
  s.allow_loopback_http = true;
  auto c = HttpClient::create(std::move(s));
  EXPECT_TRUE(c) << c.error().text;
  return *c;
}

// Requests are built by a function, not braced inside a co_await (g++ 12: see runtime.hpp).
HttpRequest make_request(std::string method, std::string url, HttpHeaders headers = {},
                         std::vector<std::uint8_t> body = {}) {
  return HttpRequest{std::move(method), std::move(url), std::move(headers), std::move(body)};
}

HttpRequest get(const TestServer& server, const std::string& path = "/") {
  return make_request("GET", server.origin() + path);
}

TEST(HttpClient, SendsOnlyTheGivenHeadersAndReturnsHeadAndBodyInOrder) {
  TestServer server([](const ServerRequest& req, ServerConnection& c) {
    c.write(http_reply(201, "got " + req.body, "X-B: 2\r\nx-a: 1\r\nX-B: 3\r\n"));
  });
  auto c = client();
  // Two spellings of one header name, to see that both values are sent, in order, and neither
  // replaces the other.
  HttpRequest req{
      "POST", server.origin() + "/items?x=1", {{"x-one", "1"}, {"Accept", "a"}, {"accept", "b"}}, {'h', 'i'}};
  auto got = run(fetch(*c, req));
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->status, 201);
  EXPECT_EQ(got->body, "got hi");
  EXPECT_EQ(got->content_length, 6u);
  // Names keep the server's spelling, and the two X-B lines stay apart, on either side of x-a,
  // instead of being merged or sorted.
  HttpHeaders expected{{"Content-Length", "6"}, {"X-B", "2"}, {"x-a", "1"}, {"X-B", "3"}};
  EXPECT_EQ(got->headers, expected);

  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/items?x=1");
  EXPECT_EQ(seen.values("accept"), (std::vector<std::string>{"a", "b"}));
  // Headers an HTTP library may add on its own. The request named none of them, so none may
  // appear.
  for (const char* absent : {"user-agent", "expect", "content-type", "cookie"}) {
    EXPECT_TRUE(seen.values(absent).empty()) << absent;
  }
  // The one addition expected here: without an accept-encoding of its own, the request offers the
  // encodings the client will undo.
  EXPECT_EQ(seen.values("accept-encoding"), (std::vector<std::string>{"gzip,deflate,br"}));
}

TEST(HttpClient, EmptyHeaderValueAndEmptyBodyAreSentAsSuch) {
  TestServer server([](const ServerRequest&, ServerConnection& c) { c.write(http_reply(204, "")); });
  auto c = client();
  auto got = run(fetch(*c, make_request("DELETE", server.origin() + "/x", {{"if-none-match", ""}})));
  ASSERT_TRUE(got) << got.error().text;
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "DELETE");
  // One empty value means the header was sent with nothing in it; a header left out would give an
  // empty list.
  EXPECT_EQ(seen.values("if-none-match"), (std::vector<std::string>{""}));
  EXPECT_TRUE(seen.values("content-length").empty());
  EXPECT_TRUE(seen.values("accept").empty());
}

TEST(HttpClient, DecodesCompressedRepliesUnlessTheRequestAskedForAnEncoding) {
  static const unsigned char gz[] = {31,  139, 8,  0,   0,   0,  0,   0,  2,  3,  203, 72, 205, 201, 201,
                                     215, 81,  72, 206, 207, 45, 40,  74, 45, 46, 78,  77, 81,  40,  207,
                                     47,  202, 73, 1,   0,   8,  158, 52, 53, 23, 0,   0,  0};
  // The length is passed because the data holds zero bytes, at which a plain C string would end.
  const std::string body(reinterpret_cast<const char*>(gz), sizeof gz);
  // The handler refers to body, so body is declared before the server and outlives it.
  TestServer server([&](const ServerRequest&, ServerConnection& c) {
    c.write(http_reply(200, body, "Content-Encoding: gzip\r\nX-Kept: yes\r\n"));
  });
  auto c = client();
  auto decoded = run(fetch(*c, get(server)));
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(decoded->body, "hello, compressed world");
  // Content-Encoding and Content-Length describe the compressed bytes, so both are gone from a
  // decoded reply, and content_length is empty for the same reason.
  EXPECT_EQ(decoded->headers, (HttpHeaders{{"X-Kept", "yes"}}));
  EXPECT_FALSE(decoded->content_length);

  // A request that names accept-encoding takes over the decoding: the same reply now comes through
  // byte for byte, with its length.
  auto raw = run(fetch(*c, make_request("GET", server.origin() + "/", {{"accept-encoding", "gzip"}})));
  ASSERT_TRUE(raw) << raw.error().text;
  EXPECT_EQ(raw->body, body);
  EXPECT_EQ(raw->content_length, body.size());
  EXPECT_EQ(server.requests().at(1).values("accept-encoding"), (std::vector<std::string>{"gzip"}));
}

TEST(HttpClient, RefusesSchemesAndHostsTheEditionDoesNotAllow) {
  struct Case {
    const char* url;
    bool loopback_http;
    const char* failure;
  };
  // The exact texts show that the refusal comes from the client's own check and not from a failed
  // connection. localhost is refused although it normally resolves to loopback: the host has to be
  // a literal address. With loopback http off, the scheme alone is enough to refuse.
  for (const Case& k :
       {Case{"http://127.0.0.1:1/", false, "URL scheme not allowed: http"},
        Case{"http://example.com/", true, "plain http is allowed only to loopback addresses"},
        Case{"http://localhost:1/", true, "plain http is allowed only to loopback addresses"},
        Case{"http://10.0.0.1/", true, "plain http is allowed only to loopback addresses"},
        Case{"ftp://127.0.0.1/", true, "URL scheme not allowed: ftp"}, Case{"not a url", true, "invalid URL"}}) {
    SCOPED_TRACE(k.url);
    HttpClientSettings s;
    s.allow_loopback_http = k.loopback_http;
    auto c = HttpClient::create(s);
    ASSERT_TRUE(c);
    auto got = run(fetch(**c, make_request("GET", k.url)));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, k.failure);
  }
}

TEST(HttpClient, RefusesHeadersThatWouldBreakTheMessage) {
  auto c = client();
  // A line break in the value would start a second header line; a space in the name or an empty
  // name is no valid field name.
  for (HttpHeaders h : {HttpHeaders{{"x-a", "1\r\nx-b: 2"}}, HttpHeaders{{"x a", "1"}}, HttpHeaders{{"", "1"}}}) {
    auto got = run(fetch(*c, make_request("GET", "http://127.0.0.1:1/", h)));
    ASSERT_FALSE(got);
    // The text carries the name only, not the value.
    EXPECT_EQ(got.error().text, "invalid header: " + h[0].first);
  }
  auto bad_method = run(fetch(*c, make_request("GE T", "http://127.0.0.1:1/")));
  ASSERT_FALSE(bad_method);
  EXPECT_EQ(bad_method.error().text, "invalid HTTP method");
}

TEST(HttpClient, FollowsRedirectsOnlyWhenTheProfileSaysSo) {
  TestServer server([](const ServerRequest& req, ServerConnection& c) {
    if (req.target == "/from") c.write(http_reply(302, "moved", "Location: /to\r\n"));
    else c.write(http_reply(200, "arrived"));
  });
  // The temporary client lives until the end of this full expression, thus until run() has
  // returned.
  auto none = run(fetch(*client(), get(server, "/from")));
  ASSERT_TRUE(none) << none.error().text;
  EXPECT_EQ(none->status, 302);
  EXPECT_EQ(none->body, "moved");

  HttpClientSettings follow;
  follow.max_redirects = 10;
  auto followed = run(fetch(*client(follow), get(server, "/from")));
  ASSERT_TRUE(followed) << followed.error().text;
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "arrived");
  // Only the last reply's headers are reported: 7 is the length of "arrived", and neither Location
  // nor the 5 of "moved" is left over.
  EXPECT_EQ(followed->headers, (HttpHeaders{{"Content-Length", "7"}}));
}

TEST(HttpClient, TimeOutBeforeTheHeadFailsTheSendAndDuringTheBodyFailsTheRead) {
  TestServer server([](const ServerRequest& req, ServerConnection& c) {
    if (req.target == "/slow-head") {
      c.pause(std::chrono::seconds(5));
      return;
    }
    // Promises 10 bytes and sends 3, so the body is still open when the 300 ms limit passes; the 5
    // s pause is well beyond it.
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    c.pause(std::chrono::seconds(5));
  });
  HttpClientSettings s;
  s.request_timeout = std::chrono::milliseconds(300);
  auto c = client(s);
  auto head = run(fetch(*c, get(server, "/slow-head")));
  ASSERT_FALSE(head);
  EXPECT_NE(head.error().text.find("timed out"), std::string::npos) << head.error().text;

  // The bool tells whether the head had arrived, which fetch() would not show. The lambda is a
  // temporary whose captures the coroutine uses while suspended; it lasts until run() returns, so
  // create and run it in one expression.
  auto body = run([&]() -> asio::awaitable<std::pair<bool, std::string>> {
    auto r = co_await c->send(get(server, "/slow-body"));
    if (!r) co_return std::pair{false, r.error().text};
    std::string error;
    for (;;) {
      auto chunk = co_await r->next_chunk();
      if (!chunk) co_return std::pair{true, chunk.error().text};
      // A short body taken for a complete one would end up here, and "ended" fails the check for
      // "timed out".
      if (!*chunk) co_return std::pair{true, std::string("ended")};
    }
  }());
  EXPECT_TRUE(body.first) << "the head had arrived";
  EXPECT_NE(body.second.find("timed out"), std::string::npos) << body.second;
}

TEST(HttpClient, SlowReaderGetsALargeBodyIntactWhileTheTransferIsHeldBack) {
  constexpr std::size_t size = 6u << 20;
  TestServer server([&](const ServerRequest&, ServerConnection& c) {
    std::string block(64 << 10, '\0');
    c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
    for (std::size_t sent = 0; sent < size; sent += block.size()) {
      // The pattern repeats every 251 bytes, which does not divide the block size: 65536 % 251 is
      // 25. A lost or doubled block therefore shifts every byte after it and is noticed, which a
      // period of 256 would hide.
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((sent + i) % 251);
      if (!c.write(block)) return;
    }
  });
  auto c = client();
  auto got = run([&]() -> asio::awaitable<Result<std::size_t>> {
    auto r = co_await c->send(get(server));
    if (!r) co_return tl::make_unexpected(r.error());
    std::size_t at = 0;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (int n = 0;; ++n) {
      auto chunk = co_await r->next_chunk();
      if (!chunk) co_return tl::make_unexpected(chunk.error());
      if (!*chunk) break;
      for (auto b : **chunk) {
        if (b != at % 251) co_return quillet::fail("byte " + std::to_string(at) + " differs");
        ++at;
      }
      // n counts chunks, so the first pause comes right after chunk 0, while nearly all of the 6
      // MiB may still be on its way.
      if (n % 64 == 0) {  // read slowly now and then, so the engine has to hold the transfer back
        timer.expires_after(std::chrono::milliseconds(20));
        co_await timer.async_wait(asio::use_awaitable);
      }
    }
    co_return at;
  }());
  ASSERT_TRUE(got) << got.error().text;
  // The comparison in the loop sees only bytes that arrived; the total catches a body that ended
  // early.
  EXPECT_EQ(*got, size);
}

TEST(HttpClient, TrustsAnInjectedCertificateAuthorityAndOnlyThen) {
  auto certs = TestCertificates::make();
  TestServer server([](const ServerRequest&, ServerConnection& c) { c.write(http_reply(200, "secure")); },
                    certs.cert_file, certs.key_file);
  HttpClientSettings trusted;
  trusted.ca_bundle_pem = certs.ca_pem;
  auto ok = run(fetch(*client(trusted), get(server)));
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->body, "secure");

  // The same server and certificate, but a client without the extra authority. Only the failure is
  // checked, not its text.
  auto refused = run(fetch(*client(), get(server)));
  EXPECT_FALSE(refused);
}

TEST(HttpClient, ClosingTheClientEndsOpenRequests) {
  TestServer server([](const ServerRequest&, ServerConnection& c) { c.pause(std::chrono::seconds(5)); });
  auto c = client();
  asio::io_context io;
  std::optional<Result<Fetched>> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await fetch(*c, get(server))); }, asio::detached);
  // Waits until the server has seen the request, so that the client is closed with a request open
  // and not before it was sent. The close comes from a second thread because this one is inside
  // io.run().
  std::thread closer([&] {
    while (server.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    c.reset();
  });
  io.run();
  // Join before the assertions: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the process.
  closer.join();
  ASSERT_TRUE(out);
  ASSERT_FALSE(*out);
  EXPECT_EQ(out->error().text, "HTTP client closed");
}

// A real HTTP/2 server (Node's http2 module) on a loopback port, for what the raw test server
// cannot speak. Each reply waits 50 ms so that concurrent requests overlap.
constexpr const char* k_http2_server = R"(
const http2 = require('http2'), fs = require('fs'), dir = process.argv[2];
let sessions = 0, streams = 0;
const server = http2.createSecureServer({key: fs.readFileSync(dir + '/srv.key'), cert: fs.readFileSync(dir + '/srv.pem')});
server.on('session', () => { sessions++; });
server.on('stream', (stream, headers) => {
  streams++;
  if (headers[':path'] === '/stats') { stream.respond({':status': 200}); stream.end(sessions + ' ' + streams); return; }
  setTimeout(() => { stream.respond({':status': 200, 'x-path': headers[':path']}); stream.end('h2 ' + headers[':path']); }, 50);
});
server.listen(0, '127.0.0.1', () => { process.stdout.write('port ' + server.address().port + '\n'); });
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
)";

// Owns a node process for the length of a test. The constructor returns once node has printed its
// port, or with port() still 0 when any step failed. Node reads the key and certificate before it
// listens, so the folder in certs has to exist until then.
class Http2Server {
 public:
  explicit Http2Server(const TestCertificates& certs) {
    const std::string script = (certs.dir / "h2.js").string();
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before node opens it.
    std::ofstream(script) << k_http2_server;
    int out[2], in[2];
    if (::pipe(out) != 0) return;
    if (::pipe(in) != 0) return;
    m_stdin = in[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // If node kept this writing end of its own stdin, it would never see the end of input and
    // would not exit when the parent closes its side.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    const std::string dir = certs.dir.string();
    // The folder is the third entry, which the script reads as process.argv[2].
    char* argv[] = {const_cast<char*>("node"), const_cast<char*>(script.c_str()), const_cast<char*>(dir.c_str()),
                    nullptr};
    const int rc = posix_spawnp(&m_pid, "node", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    if (rc != 0) {
      // The pid is unspecified after a failed spawn; -1 keeps the destructor from signalling it.
      m_pid = -1;
      ::close(out[0]);
      return;
    }
    // Reads byte by byte up to the line break: "port 40123" gives 40123. The parent has closed its
    // copy of the writing end, so if node dies early the read meets the end of the pipe instead of
    // blocking, and the port stays 0.
    std::string line;
    char ch;
    while (::read(out[0], &ch, 1) == 1 && ch != '\n') line.push_back(ch);
    ::close(out[0]);
    if (line.starts_with("port ")) m_port = std::stoi(line.substr(5));
  }
  ~Http2Server() {
    ::close(m_stdin);
    // The test matters: kill() with pid -1 would signal every process the user may signal. The
    // wait afterwards keeps node from staying behind as a zombie.
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  [[nodiscard]] int port() const { return m_port; }

 private:
  pid_t m_pid = -1;
  int m_port = 0;
  int m_stdin = -1;  // node ends when this closes, also when the test dies
};

TEST(HttpClient, ConcurrentRequestsShareOneMultiplexedHttp2Connection) {
  auto certs = TestCertificates::make();
  Http2Server server(certs);
  if (server.port() == 0) GTEST_SKIP() << "node is not available";
  HttpClientSettings s;
  s.ca_bundle_pem = certs.ca_pem;
  auto c = client(s);
  const std::string origin = "https://127.0.0.1:" + std::to_string(server.port());

  asio::io_context io;
  // Sized once, so the elements stay in place while the coroutines fill them by index, in whatever
  // order the replies come.
  std::vector<std::optional<Result<Fetched>>> results(16);
  for (std::size_t i = 0; i < results.size(); ++i) {
    // This only queues the coroutines; they start when io.run() is called below, so all 16 are
    // under way together. By then the loop is over, hence i is captured by value.
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          results[i].emplace(co_await fetch(*c, make_request("GET", origin + "/r" + std::to_string(i))));
        },
        asio::detached);
  }
  io.run();
  for (std::size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i] && *results[i]) << (results[i] ? results[i]->error().text : "no result");
    // Body and header both name the path, so a reply handed to the wrong request on the shared
    // connection would show.
    EXPECT_EQ((*results[i])->body, "h2 /r" + std::to_string(i));
    ASSERT_FALSE((*results[i])->headers.empty());
    EXPECT_EQ((*results[i])->headers[0], (std::pair<std::string, std::string>{"x-path", "/r" + std::to_string(i)}));
  }
  auto stats = run(fetch(*c, make_request("GET", origin + "/stats")));
  ASSERT_TRUE(stats) << stats.error().text;
  // The script counts a stream before it looks at the path, so the stats request counts itself: 16
  // + 1 = 17 streams. A second connection would raise the first number.
  EXPECT_EQ(stats->body, "1 17") << "sessions and streams: every request on one connection";
}

}  // namespace
