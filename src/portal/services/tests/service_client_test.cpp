/*
 * Runs post_service_json against local test servers and checks the helpers read_payload,
 * read_released, path_segment and service_error_text on fixed inputs. The fixture turns the
 * coroutine into a blocking call: post() makes a client, spawns call() on the runtime's executor
 * and waits on a future. The servers record their requests, so a test can judge both the returned
 * result and what went over the wire. A reply with an unwanted status becomes Status or one of the
 * two create errors, while a missing, overlong or refused exchange becomes Network.
 */
#include "quillet/portal/services/service_client.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <regex>

#include "http_test_server.hpp"
#include "quillet/support/http_client.hpp"
#include "quillet/support/runtime.hpp"

namespace {

using namespace quillet::portal::services;
using quillet::testing::http_reply;
using quillet::testing::ServerConnection;
using quillet::testing::ServerRequest;
using quillet::testing::TestServer;
namespace se = service_error;

class PostServiceJson : public ::testing::Test {
 protected:
  // Each post() gets a fresh client, so no client state carries over from one post to the next.
  // Plain http to loopback has to be allowed because the test servers are reached that way.
  std::shared_ptr<quillet::support::HttpClient> client() {
    quillet::support::HttpClientSettings settings;
    settings.max_redirects = 10;
    settings.request_timeout = std::chrono::seconds(20);
    settings.allow_loopback_http = true;
    return *quillet::support::HttpClient::create(settings);
  }
  // Blocks the test thread until the reply is in. get() rethrows an exception that left the
  // coroutine, and value() unwraps the optional that call() returns.
  ServiceResult<std::string> post(const std::string& url, std::optional<nlohmann::json> body, bool idempotent,
                                  std::size_t cap = max_reply_bytes) {
    auto c = client();
    auto future =
        asio::co_spawn(m_runtime.executor(), call(c, url, std::move(body), idempotent, cap), asio::use_future);
    return future.get().value();
  }
  // Takes its arguments by value so that the coroutine frame owns them while the request is
  // suspended; post_service_json is handed *c, which the frame's shared_ptr keeps alive.
  static asio::awaitable<std::optional<ServiceResult<std::string>>> call(
      std::shared_ptr<quillet::support::HttpClient> c, std::string url, std::optional<nlohmann::json> body,
      bool idempotent, std::size_t cap) {
    auto op = post_service_json(*c, std::move(url), "tok-123", std::move(body), idempotent, cap);
    co_return co_await std::move(op);
  }
  quillet::support::Runtime m_runtime{2, 1};
};

// Three posts, each differing from the one before in one thing: body and key, then key without
// body, then neither.
TEST_F(PostServiceJson, HeadersInOrderSortedCompactBodyAndFreshKeys) {
  TestServer server([](const ServerRequest&, ServerConnection& c) { c.write(http_reply(201, "{\"ok\":true}")); });
  // The keys are out of order at both levels, so the body check below also covers sorting inside
  // the nested object.
  const nlohmann::json body = {{"zeta", 1}, {"alpha", {{"b", 2}, {"a", 1}}}};
  auto first = post(server.origin() + "/zirvan/v1/tasks", body, true);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, "{\"ok\":true}");  // 201 is a success
  post(server.origin() + "/zirvan/v1/tasks", std::nullopt, true);
  post(server.origin() + "/zirvan/v1/tasks", std::nullopt, false);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  std::vector<std::string> names;
  // Other headers may be sent as well, so only the five of interest are kept; the comparison then
  // pins their order and exact spelling.
  for (const auto& [name, value] : requests[0].headers) {
    if (name == "Authorization" || name == "Accept" || name == "X-DV-Client-Version" || name == "Idempotency-Key" ||
        name == "Content-Type")
      names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Authorization", "Accept", "X-DV-Client-Version", "Idempotency-Key",
                                             "Content-Type"}));
  EXPECT_EQ(requests[0].values("authorization"), std::vector<std::string>{"Bearer tok-123"});
  EXPECT_EQ(requests[0].values("x-dv-client-version"), std::vector<std::string>{"0.1.8"});
  EXPECT_EQ(requests[0].body, R"({"alpha":{"a":1,"b":2},"zeta":1})");
  const auto key1 = requests[0].values("idempotency-key");
  const auto key2 = requests[1].values("idempotency-key");
  ASSERT_EQ(key1.size(), 1u);
  ASSERT_EQ(key2.size(), 1u);
  EXPECT_TRUE(std::regex_match(key1[0], std::regex("[0-9a-f]{32}")));
  // Two idempotent posts to the same URL must not share a key, or the second could pass for a
  // repeat of the first.
  EXPECT_NE(key1[0], key2[0]);
  EXPECT_TRUE(requests[1].values("content-type").empty());  // no body, no content type
  EXPECT_TRUE(requests[1].body.empty());
  // A post that is not idempotent carries no key at all.
  EXPECT_TRUE(requests[2].values("idempotency-key").empty());
}

// Pins how status and body together choose the error. The two create errors need status 409 as
// well as their code: the same code under 400 stays a plain Status.
TEST_F(PostServiceJson, ErrorMapping) {
  struct Case {
    int status;
    std::string body;
    ServiceError expected;
  };
  // The code may be the "error" text itself or its "code" member. A code that is not text, or a
  // body that is not JSON, gives "unknown"; an issued_at that is not text is dropped without
  // losing CreateUnconfirmed. The 302 names no target, so it is reported as a status. The row with
  // 100,000 nested brackets shows that a deep body ends as "unknown" and does not exhaust the
  // stack.
  const Case cases[] = {
      {409, R"({"error":{"code":"portal_create_unconfirmed"}})", se::CreateUnconfirmed{}},
      {409, R"({"error":{"code":"portal_create_unconfirmed","details":{"issued_at":"2026-01-02T03:04:05Z"}}})",
       se::CreateUnconfirmed{"2026-01-02T03:04:05Z"}},
      {409, R"({"error":{"code":"portal_create_unconfirmed","details":{"issued_at":5}}})", se::CreateUnconfirmed{}},
      {409, R"({"error":{"code":"portal_create_needs_confirmation"}})", se::CreateNeedsConfirmation{}},
      {409, R"({"error":"not_ready"})", se::Status{409, "not_ready"}},
      {409, R"({"error":{"code":"not_ready","message":"x"}})", se::Status{409, "not_ready"}},
      {400, R"({"error":"portal_create_unconfirmed"})", se::Status{400, "portal_create_unconfirmed"}},
      {422, R"({"error":{"code":"task_not_open"}})", se::Status{422, "task_not_open"}},
      {500, "<html><body>Internal Server Error</body></html>", se::Status{500, "unknown"}},
      {404, R"({"error":{"code":7}})", se::Status{404, "unknown"}},
      {302, "", se::Status{302, "unknown"}},
      {409, std::string(100'000, '[') + std::string(100'000, ']'), se::Status{409, "unknown"}},
  };
  for (const auto& c : cases) {
    // The handler captures these two by reference, so they are declared before the server and
    // outlive it.
    const std::string body = c.body;
    const int status = c.status;
    TestServer server([&](const ServerRequest&, ServerConnection& conn) { conn.write(http_reply(status, body)); });
    const auto got = post(server.origin() + "/x", std::nullopt, false);
    ASSERT_FALSE(got.has_value()) << c.body;
    EXPECT_EQ(got.error(), c.expected) << c.body << " -> " << service_error_text(got.error());
  }
}

TEST_F(PostServiceJson, NoServiceOrAnOverlongBodyIsNetwork) {
  std::uint16_t port = 0;
  {
    // The inner scope destroys this server before the post, which leaves a port number that nobody
    // listens on.
    TestServer gone([](const ServerRequest&, ServerConnection&) {});
    port = gone.port();
  }
  EXPECT_EQ(post("http://127.0.0.1:" + std::to_string(port) + "/x", std::nullopt, false).error(),
            ServiceError{se::Network{}});
  TestServer server(
      [](const ServerRequest&, ServerConnection& c) { c.write(http_reply(200, std::string(2000, 'a'))); });
  // The cap is inclusive: 2000 bytes fail under a cap of 1999 and pass under a cap of 2000.
  EXPECT_EQ(post(server.origin() + "/x", std::nullopt, false, 1999).error(), ServiceError{se::Network{}});
  EXPECT_TRUE(post(server.origin() + "/x", std::nullopt, false, 2000).has_value());
}

// A different port is a different origin, so the token meant for the first server must not follow
// the redirect, though the request itself does.
TEST_F(PostServiceJson, RedirectToAnotherPortArrivesWithoutTheBearer) {
  TestServer other([](const ServerRequest&, ServerConnection& c) { c.write(http_reply(200, "{}")); });
  const std::string location = other.origin() + "/landed";
  TestServer first([&](const ServerRequest&, ServerConnection& c) {
    // 307 tells the client to repeat the same method and body at the new place, unlike 303, which
    // turns a post into a get.
    c.write(http_reply(307, "", "Location: " + location + "\r\n"));
  });
  const auto got = post(first.origin() + "/start", nlohmann::json{{"a", 1}}, false);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_TRUE(other.requests()[0].values("authorization").empty());
  EXPECT_EQ(first.requests()[0].values("authorization"), std::vector<std::string>{"Bearer tok-123"});
}

// The production client (https only) follows no redirect from https to plain http: the bearer
// and the body would travel in the clear.
TEST_F(PostServiceJson, HttpsToHttpRedirectIsRefusedWithoutLoopbackHttp) {
  const auto certificates = quillet::testing::TestCertificates::make();
  TestServer plain([](const ServerRequest&, ServerConnection& c) { c.write(http_reply(200, "{}")); });
  const std::string location = plain.origin() + "/landed";
  TestServer secure([&](const ServerRequest&,
                        ServerConnection& c) { c.write(http_reply(307, "", "Location: " + location + "\r\n")); },
                    certificates.cert_file, certificates.key_file);
  quillet::support::HttpClientSettings settings;
  settings.max_redirects = 10;
  // With the test authority accepted, the TLS handshake succeeds, so the Network error can only
  // come from the redirect. allow_loopback_http is left at its default here, unlike in client().
  settings.ca_bundle_pem = certificates.ca_pem;
  auto production = *quillet::support::HttpClient::create(settings);
  auto future = asio::co_spawn(m_runtime.executor(),
                               call(production, secure.origin() + "/start", std::nullopt, false, max_reply_bytes),
                               asio::use_future);
  const auto got = future.get().value();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), ServiceError{se::Network{}});
  // Exactly one request here shows that the exchange got as far as the redirect; a failed
  // handshake would give the same Network error with no request recorded.
  EXPECT_EQ(secure.requests().size(), 1u);
  EXPECT_TRUE(plain.requests().empty());
}

TEST(ServiceErrorText, Forms) {
  EXPECT_EQ(service_error_text(se::Network{}), "Network");
  EXPECT_EQ(service_error_text(se::CreateNeedsConfirmation{}), "CreateNeedsConfirmation");
  EXPECT_EQ(service_error_text(se::Status{409, "not_ready"}), R"(Status { status: 409, code: "not_ready" })");
  // The code is printed as an escaped literal: the quote, the backslash and the newline each come
  // out as two characters, so the text stays on one line.
  EXPECT_EQ(service_error_text(se::Status{400, "a\"b\\c\n"}), R"(Status { status: 400, code: "a\"b\\c\n" })");
  EXPECT_EQ(service_error_text(se::CreateUnconfirmed{}), "CreateUnconfirmed { issued_at: None }");
  EXPECT_EQ(service_error_text(se::CreateUnconfirmed{"t"}), R"(CreateUnconfirmed { issued_at: Some("t") })");
}

TEST(PathSegment, EncodesEverythingButUnreserved) {
  EXPECT_EQ(path_segment("app_1-x.y~z"), "app_1-x.y~z");
  EXPECT_EQ(path_segment("a/b?c#d e"), "a%2Fb%3Fc%23d%20e");
  // Dots inside a longer segment stay as they are, but a segment of just two dots is encoded,
  // since URL handling would otherwise take it as a step to the parent path.
  EXPECT_EQ(path_segment(".."), "%2E%2E");
  // Encoding goes byte by byte: this character is two bytes in UTF-8, hence two escapes.
  EXPECT_EQ(path_segment("é"), "%C3%A9");
}

// The enclosing object is one level, so depth - 1 arrays make the whole document nest `depth`
// deep: 256 gives 255 brackets inside the object. Needs a depth of at least 2, because 1 leaves
// "request" without a value and 0 wraps around.
std::string payload_with_request(std::size_t depth) {
  return R"({"receipt_id":"r1","request":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') +
         R"(,"local_inputs":{},"binding":{"as_of":"d"}})";
}

TEST(ReadPayload, Table) {
  struct Case {
    std::string body;
    bool ok;
    PayloadStep step = PayloadStep::fill;
    bool login = false;
  };
  // A missing "step" means fill, yet a null one is refused. "login_refs" may be null or missing,
  // while "request" may be null but not missing. Unknown members are ignored and a repeated one is
  // an error. The array form gives receipt_id, request, local_inputs, login_refs, binding and step
  // by position. The last row puts a zero byte and more text after a valid document, which must
  // not be taken for its end.
  const Case cases[] = {
      {R"({"receipt_id":"r1","request":{"x":1},"local_inputs":{},"binding":{"as_of":"2026-01-01"}})", true},
      {R"({"receipt_id":"r1","request":null,"local_inputs":{},"binding":{"as_of":"d"},"step":"create"})", true,
       PayloadStep::create},
      {R"({"receipt_id":"r1","request":1,"local_inputs":{},"binding":{"as_of":"d","x":2},"step":"fill","extra":true})",
       true},
      {R"({"receipt_id":"r1","request":1,"local_inputs":{},"login_refs":null,"binding":{"as_of":"d"}})", true},
      {R"({"receipt_id":"r1","request":1,"local_inputs":{},"login_refs":{"username":"input:u","password":"input:p"},"binding":{"as_of":"d"}})",
       true, PayloadStep::fill, true},
      {R"(["r1",{},{"a":1},["input:u","input:p"],["d"],"create"])", true, PayloadStep::create, true},
      {R"({"receipt_id":"r1","request":1,"binding":{"as_of":"d"}})", false},
      {R"({"receipt_id":"r1","request":1,"local_inputs":[],"binding":{"as_of":"d"}})", false},
      {R"({"receipt_id":"r1","request":1,"local_inputs":{},"binding":{"as_of":"d"},"step":"bogus"})", false},
      {R"({"receipt_id":"r1","request":1,"local_inputs":{},"binding":{"as_of":"d"},"step":null})", false},
      {R"({"receipt_id":7,"request":1,"local_inputs":{},"binding":{"as_of":"d"}})", false},
      {R"({"request":1,"local_inputs":{},"binding":{"as_of":"d"}})", false},
      {R"({"receipt_id":"r1","local_inputs":{},"binding":{"as_of":"d"}})", false},
      {R"({"receipt_id":"r1","request":1,"local_inputs":{},"binding":{}})", false},
      {R"({"receipt_id":"r1","request":1,"local_inputs":{},"login_refs":{"username":"u"},"binding":{"as_of":"d"}})",
       false},
      {R"({"receipt_id":"r1","receipt_id":"r2","request":1,"local_inputs":{},"binding":{"as_of":"d"}})", false},
      {"not json", false},
      // The array form holds all six values, no fewer.
      {R"(["r1",{},{"a":1},null,["d"]])", false},
      {R"(["r1",{},{"a":1},null])", false},
      {R"(["r1",{},{"a":1},null,["d"],"fill","extra"])", false},
      // The whole document nests at most 256 deep.
      {payload_with_request(256), true},
      {payload_with_request(257), false},
      {payload_with_request(100'000), false},
      {std::string(R"({"receipt_id":"r1","request":1,"local_inputs":{},"binding":{"as_of":"d"}})") + '\0' + "x", false},
  };
  for (const auto& c : cases) {
    const auto got = read_payload(c.body);
    EXPECT_EQ(got.has_value(), c.ok) << c.body;
    // Rows that should fail have no step or login to compare, and got must hold a value before it
    // is read.
    if (!got || !c.ok) continue;
    EXPECT_EQ(got->step, c.step) << c.body;
    EXPECT_EQ(got->login_refs.has_value(), c.login) << c.body;
  }
}

// Like the payload, a released login comes as an object or as an array in member order; extra
// members are ignored, but both values are required.
TEST(ReadReleased, ObjectOrPair) {
  EXPECT_EQ(read_released(R"({"username":"u","password":"p","x":1})")->password, "p");
  EXPECT_EQ(read_released(R"(["u","p"])")->username, "u");
  EXPECT_FALSE(read_released(R"({"username":"u"})").has_value());
  EXPECT_FALSE(read_released("[]").has_value());
}

}  // namespace
