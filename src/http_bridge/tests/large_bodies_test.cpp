// Many large replies through the bridge at once: every answer that is a success carries the whole
// body, byte for byte, whatever the number of requests in flight.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "http_test_server.hpp"
#include "quillet/http_bridge/api_request.hpp"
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
using quillet::testing::ServerConnection;
using quillet::testing::ServerRequest;
using quillet::testing::TestServer;

// Fetches generated bodies from a local test server, first through api_request and then through
// the HTTP client's chunk reader, and checks their length and hash. Server and check both derive
// the body from the request number in the URL, so nothing else has to be shared between them. Each
// test works through four levels of concurrency and settles its oldest call before it goes over
// the level. Setting no_proxy here, before the tests run, keeps a configured proxy away from
// loopback requests.
const bool g_no_proxy = [] { return ::setenv("no_proxy", "127.0.0.1,::1,localhost", 1) == 0; }();

// The body of request `n`: its length varies around a few times the client's read-ahead bound, so
// that transfers are held back and resumed many times, and its bytes depend on `n`.
std::size_t body_size(std::uint32_t n) { return (3u << 20) / 2 + (n * 7919u) % (1u << 20); }

// The same n gives the same bytes on every call, which the checks rely on. Sizes run from 1.5 MiB
// to just under 2.5 MiB: n = 1 gives 1572864 + 7919 = 1580783 bytes.
std::string body_of(std::uint32_t n) {
  std::string body(body_size(n), '\0');
  // The state must not start at zero, because the shifts and xors would keep it there and fill the
  // body with null bytes. A 32-bit n cannot clear the constant's upper half.
  std::uint64_t x = 0x9E3779B97F4A7C15ull ^ n;
  for (char& c : body) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return body;
}

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  // Without the cast, a byte such as 0xFF would be sign-extended where char is signed and would
  // change the upper bits of h as well.
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  return h;
}

// Stands in for a received body. The zero defaults cannot pass for a whole one, since the smallest
// expected body has 1572864 bytes.
struct Got {
  std::size_t length = 0;
  std::uint64_t hash = 0;
};

// The body of one framed answer (4 bytes of head length, the head, then the body).
Got body_of_answer(const Bytes& answer) {
  // The head length is big-endian: bytes 0, 0, 1, 2 give 258, so the body starts at offset 262.
  const std::size_t n =
      (std::size_t{answer[0]} << 24) | (std::size_t{answer[1]} << 16) | (std::size_t{answer[2]} << 8) | answer[3];
  const std::string_view body(reinterpret_cast<const char*>(answer.data()) + 4 + n, answer.size() - 4 - n);
  return Got{body.size(), fnv1a(body)};
}

TEST(BridgeLargeBodies, EverySuccessfulAnswerHasTheWholeBodyAtEveryLevelOfConcurrency) {
  TestServer server([](const ServerRequest& r, ServerConnection& c) {
    const auto n = static_cast<std::uint32_t>(std::stoul(r.target.substr(std::string("/body/").size())));
    const std::string body = body_of(n);
    c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    c.write(body);
  });
  const std::string origin = server.origin();
  const std::array<ServiceBase, 1> services = {ServiceBase{"tovane", origin}};
  auto created = HttpClient::create(api_client_settings(true));
  ASSERT_TRUE(created) << created.error().text;
  ApiHttpClient client{*created};
  // Declared after the server, the services and the client, so it is destroyed before them.
  quillet::support::Runtime rt(4, 1);

  std::uint32_t next = 0;
  for (const int in_flight : {1, 8, 32, 96}) {
    SCOPED_TRACE("in flight: " + std::to_string(in_flight));
    // The four levels make 24, 24, 96 and 288 requests; next carries on between them, so numbers 0
    // to 431 are requested once each.
    const int total = std::max(in_flight * 3, 24);
    std::vector<std::pair<std::uint32_t, std::future<Result<Bytes>>>> calls;
    int failed = 0, short_bodies = 0;
    auto settle = [&](std::pair<std::uint32_t, std::future<Result<Bytes>>>& call) {
      auto got = call.second.get();
      if (!got) {
        ++failed;
        ADD_FAILURE() << "request " << call.first << ": " << got.error().text;
        return;
      }
      const Got body = body_of_answer(*got);
      const std::string expected = body_of(call.first);
      if (body.length != expected.size() || body.hash != fnv1a(expected)) {
        ++short_bodies;
        ADD_FAILURE() << "request " << call.first << ": " << body.length << " of " << expected.size() << " bytes";
      }
    };
    for (int i = 0; i < total; ++i) {
      // With the window full, wait for the oldest call before starting another. At level 1 this
      // makes the requests strictly sequential.
      if (static_cast<int>(calls.size()) == in_flight) {
        settle(calls.front());
        calls.erase(calls.begin());
      }
      const std::uint32_t n = next++;
      Headers h{{"x-quillet-service", "tovane"},
                {"x-quillet-method", "GET"},
                {"x-quillet-path", "/body/" + std::to_string(n)}};
      calls.emplace_back(
          n, asio::co_spawn(rt.executor(), api_request(client, services, Bytes{}, std::move(h)), asio::use_future));
    }
    // Settles the calls still in the window, so that one level is over before the next begins.
    for (auto& call : calls) settle(call);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(short_bodies, 0);
  }
}

// The same through the client's streaming reader, which the bridge no longer uses but other
// callers do: a reader woken early must never take that for the end of the body.
TEST(ClientLargeBodies, TheStreamingReaderGetsEveryWholeBodyAtEveryLevelOfConcurrency) {
  TestServer server([](const ServerRequest& r, ServerConnection& c) {
    const auto n = static_cast<std::uint32_t>(std::stoul(r.target.substr(std::string("/body/").size())));
    const std::string body = body_of(n);
    c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    c.write(body);
  });
  auto created = HttpClient::create(api_client_settings(true));
  ASSERT_TRUE(created) << created.error().text;
  std::shared_ptr<HttpClient> client = *created;
  quillet::support::Runtime rt(4, 1);
  // A coroutine lambda's captures stay in the lambda object, not in the coroutine's frame, so
  // read_whole must outlive the calls it starts. It is declared outside the loop, and each level
  // settles its calls before it ends.
  const auto read_whole = [client, origin = server.origin()](std::uint32_t n) -> asio::awaitable<Got> {
    quillet::support::HttpRequest request{"GET", origin + "/body/" + std::to_string(n), {}, {}};
    auto response = co_await client->send(std::move(request));
    if (!response) co_return Got{};
    std::string body;
    for (;;) {
      auto chunk = co_await response->next_chunk();
      // A failed read and the end of the body both leave the loop. A body cut by a failure is then
      // caught in settle, by its length and hash.
      if (!chunk || !*chunk) break;
      body.append((*chunk)->begin(), (*chunk)->end());
    }
    co_return Got{body.size(), fnv1a(body)};
  };
  std::uint32_t next = 1000;
  for (const int in_flight : {1, 8, 32, 96}) {
    SCOPED_TRACE("in flight: " + std::to_string(in_flight));
    std::vector<std::pair<std::uint32_t, std::future<Got>>> calls;
    int bad = 0;
    auto settle = [&](std::pair<std::uint32_t, std::future<Got>>& call) {
      const Got got = call.second.get();
      const std::string expected = body_of(call.first);
      if (got.length != expected.size() || got.hash != fnv1a(expected)) {
        ++bad;
        ADD_FAILURE() << "request " << call.first << ": " << got.length << " of " << expected.size() << " bytes";
      }
    };
    for (int i = 0; i < std::max(in_flight * 3, 24); ++i) {
      if (static_cast<int>(calls.size()) == in_flight) {
        settle(calls.front());
        calls.erase(calls.begin());
      }
      const std::uint32_t n = next++;
      calls.emplace_back(n, asio::co_spawn(rt.executor(), read_whole(n), asio::use_future));
    }
    for (auto& call : calls) settle(call);
    EXPECT_EQ(bad, 0);
  }
}

}  // namespace
