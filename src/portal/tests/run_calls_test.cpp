/*
 * Runs the calls a portal run makes against two local HTTP servers, one in the place of Tovane and
 * one in the place of the account service. Each test scripts the replies in the order the calls
 * will use them, runs the coroutine to its end on a real runtime, then checks the outcome, the
 * changed run context and the requests the servers saw. The context carries the receipt id, as_of
 * and the creating flag from one call to the next, so the steps within a test depend on each other
 * and can't be reordered freely.
 */
#include "flow/run_calls.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <deque>
#include <mutex>

#include "http_test_server.hpp"
#include "quillet/support/http_client.hpp"
#include "quillet/support/runtime.hpp"

namespace {

using namespace quillet::portal;
using namespace quillet::portal::services;
using nlohmann::json;
using quillet::testing::http_reply;
using quillet::testing::ServerConnection;
using quillet::testing::ServerRequest;
using quillet::testing::TestServer;
namespace se = service_error;

// A service that answers from a queue of scripted replies (status, body), then 200 "{}".
class ScriptedService {
 public:
  // The handler takes the oldest scripted reply, whatever the path or method of the request. With
  // an empty queue the preset 200 "{}" goes out, so a test need only script replies that matter to
  // it.
  ScriptedService()
      : m_server([this](const ServerRequest&, ServerConnection& c) {
          std::pair<int, std::string> reply{200, "{}"};
          {
            // The lock covers the queue alone and is gone before the reply is written, so a slow
            // connection doesn't hold up script().
            std::lock_guard lock(m_mutex);
            if (!m_replies.empty()) {
              reply = m_replies.front();
              m_replies.pop_front();
            }
          }
          c.write(http_reply(reply.first, reply.second));
        }) {}
  // A reply that no request uses stays queued and would answer the next call, so script just as
  // many as the call under test will use.
  void script(int status, std::string body) {
    std::lock_guard lock(m_mutex);
    m_replies.emplace_back(status, std::move(body));
  }
  [[nodiscard]] std::string origin() const { return m_server.origin(); }
  // The list grows over the whole test, as nothing here clears it. Tests therefore index into it
  // or compare sizes before and after.
  [[nodiscard]] std::vector<ServerRequest> requests() const { return m_server.requests(); }

 private:
  std::mutex m_mutex;
  std::deque<std::pair<int, std::string>> m_replies;
  // Declared last so that it is built after the mutex and the queue its handler uses, and
  // destroyed before them.
  TestServer m_server;
};

// Gives each test its own two servers, runtime and context, so neither scripted replies nor
// recorded requests pass from one test to another.
class RunCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    auto config = std::make_shared<PortalConfig>();
    // The base URLs come from the running servers, so the config can be filled only once they
    // exist.
    config->tovane_base_url = m_tovane.origin();
    config->account_base_url = m_account.origin();
    quillet::support::HttpClientSettings settings;
    settings.max_redirects = 10;
    settings.allow_loopback_http = true;
    // The ids hold a slash and a space on purpose of the path checks: "app/1" must appear as
    // app%2F1 and "task 1" as task%201.
    RunServices services{"app/1", "task 1", config, *quillet::support::HttpClient::create(settings)};
    // The sending end is dropped when SetUp returns, so no answer ever reaches a run in these
    // tests.
    auto [tx, rx] = quillet::zirvan::channel<Answer>();
    m_context.emplace(services, std::make_shared<RunShared>(Tokens{"tv", "zv"}), std::move(rx), std::nullopt, false,
                      CreateConfirmation::ask);
  }

  // When a coroutine throws, co_spawn passes on a default-built result beside the exception. The
  // optional supplies one for result types that have no default constructor.
  template <class T>
  static asio::awaitable<std::optional<T>> wrapped(asio::awaitable<T> work) {
    co_return co_await std::move(work);
  }
  template <class T>
  T run(asio::awaitable<T> work) {
    // get() blocks the test thread and rethrows what the coroutine threw, so the optional is
    // filled whenever it is dereferenced.
    return *asio::co_spawn(m_runtime.executor(), wrapped(std::move(work)), asio::use_future).get();
  }
  // Work without a result needs no wrapping; exceptions still come out through get().
  void run(asio::awaitable<void> work) {
    asio::co_spawn(m_runtime.executor(), std::move(work), asio::use_future).get();
  }

  // Runs record_results and returns the lines it logged, in order. Capturing `lines` by reference
  // is sound because run() returns only after the coroutine has ended.
  std::vector<std::string> record(json result, std::optional<json> identity,
                                  std::optional<json> readback = std::nullopt) {
    std::vector<std::string> lines;
    run(record_results(*m_context, Tokens{"tv", "zv"}, std::move(result), std::move(identity), std::move(readback),
                       [&lines](std::string_view line) { lines.emplace_back(line); }));
    return lines;
  }

  ScriptedService m_tovane;
  ScriptedService m_account;
  quillet::support::Runtime m_runtime{2, 1};
  // Filled in SetUp. Being the last member, it is destroyed before the runtime and the servers.
  std::optional<RunContext> m_context;
};

TEST_F(RunCalls, WebPayloadPathBodiesAndKeys) {
  const std::string payload = R"({"receipt_id":"r1","request":{},"local_inputs":{},"binding":{"as_of":"2026-12-21"}})";
  // One copy for each of the three fetches below, which differ only in their confirmation.
  m_tovane.script(200, payload);
  m_tovane.script(200, payload);
  m_tovane.script(200, payload);
  EXPECT_TRUE(run(fetch_web_payload(m_context->services, "tv", CreateConfirmation::ask)).has_value());
  EXPECT_TRUE(run(fetch_web_payload(m_context->services, "tv", CreateConfirmation::confirmed)).has_value());
  EXPECT_TRUE(run(fetch_web_payload(m_context->services, "tv", CreateConfirmation::again)).has_value());
  const auto requests = m_tovane.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/v0/applications/app%2F1/tasks/task%201/web-payload");
  // The confirmation shows only in the body: `ask` sends none, `confirmed` one flag and `again`
  // both.
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[1].body, R"({"confirm_create":true})");
  EXPECT_EQ(requests[2].body, R"({"confirm_create":true,"confirm_create_again":true})");
  // Two fetches never share a key here, so the service can't take the second for a repeat of the
  // first.
  EXPECT_NE(requests[0].values("idempotency-key"), requests[1].values("idempotency-key"));
  // The reply is a 200 but lacks local_inputs. A payload that can't be read counts as a network
  // error, not as a service refusal.
  m_tovane.script(200, R"({"receipt_id":"r1","request":{},"binding":{"as_of":"d"}})");
  EXPECT_EQ(run(fetch_web_payload(m_context->services, "tv", CreateConfirmation::ask)).error(),
            ServiceError{se::Network{}});
}

// The phase is built from the error and from the context: stage, receipt id and creating flag are
// copied into the failure, which is why all three are set first.
TEST_F(RunCalls, FailurePhases) {
  m_context->stage = FailureStage::portal;
  m_context->receipt_id = "rcpt_1";
  m_context->creating = true;
  // Builds the expected phase with the values set above; only the reason differs between the
  // cases.
  const auto failed = [&](FailureKind kind) {
    PortalFailure f;
    f.reason = kind;
    f.stage = FailureStage::portal;
    f.support_ref = "rcpt_1";
    f.create = true;
    return PortalPhase{phase::Failed{f}};
  };
  EXPECT_EQ(failure_from_service_error(*m_context, se::Network{}), failed(FailureKind::network));
  // The code decides as well as the status: 409 with not_ready has a reason of its own, while 409
  // with another code falls back to `service`.
  EXPECT_EQ(failure_from_service_error(*m_context, se::Status{409, "not_ready"}), failed(FailureKind::not_ready));
  EXPECT_EQ(failure_from_service_error(*m_context, se::Status{409, "other"}), failed(FailureKind::service));
  EXPECT_EQ(failure_from_service_error(*m_context, se::Status{500, "unknown"}), failed(FailureKind::service));
  // The two creation errors become phases of their own, which carry no failure record, so stage
  // and receipt are not compared.
  EXPECT_EQ(failure_from_service_error(*m_context, se::CreateUnconfirmed{}), PortalPhase{phase::CreateUnconfirmed{}});
  EXPECT_EQ(failure_from_service_error(*m_context, se::CreateNeedsConfirmation{}),
            PortalPhase{phase::CreateNeedsConfirmation{}});
}

TEST_F(RunCalls, IssueTaskSendsTheRequestAndMapsItsFailures) {
  Payload payload;
  payload.receipt_id = "r1";
  // The keys are given as b, a but expected as a, b in the body below: nlohmann::json keeps object
  // keys sorted, so the text sent doesn't depend on the order of insertion.
  payload.request = json{{"b", 1}, {"a", json::array({"x"})}};
  m_context->receipt_id = "r1";
  m_account.script(200, R"({"task_id":"zt-1","run_id":"zr-1","capsule":{"c":1},"preparation":null})");
  const auto issued = run(issue_task(*m_context, "zv", payload));
  ASSERT_TRUE(issued.has_value());
  EXPECT_EQ(issued->task_id, "zt-1");
  EXPECT_EQ(issued->run_id, "zr-1");
  EXPECT_EQ(issued->capsule, (json{{"c", 1}}));
  // preparation came as null and login_capsule not at all; both must read as empty.
  EXPECT_FALSE(issued->preparation || issued->login_capsule);
  const auto requests = m_account.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/zirvan/v1/tasks");
  EXPECT_EQ(requests[0].body, R"({"a":["x"],"b":1})");
  // The token comes from the argument "zv", and the request goes out without an idempotency key,
  // unlike a payload fetch.
  EXPECT_EQ(requests[0].values("authorization"), std::vector<std::string>{"Bearer zv"});
  EXPECT_TRUE(requests[0].values("idempotency-key").empty());

  // Stage and create are left at their defaults, as this test never changes them in the context.
  // The receipt comes from the context.
  const auto failed = [&](FailureKind kind) {
    PortalFailure f;
    f.reason = kind;
    f.support_ref = "r1";
    return PortalPhase{phase::Failed{f}};
  };
  // An error status is judged by its code: task_closed gives not_open, and a 500 whose body is not
  // JSON still gives `service`. A 200 whose record can't be read gives `network`. In the last row
  // every required field is there, and the repeated task_id alone makes it fail.
  const struct {
    int status;
    std::string body;
    PortalPhase expected;
  } cases[] = {
      {422, R"({"error":{"code":"task_closed"}})", failed(FailureKind::not_open)},
      {409, R"({"error":{"code":"not_ready"}})", failed(FailureKind::not_ready)},
      {500, "oops", failed(FailureKind::service)},
      {200, R"({"task_id":"zt-1"})", failed(FailureKind::network)},
      {200, "not json", failed(FailureKind::network)},
      // The record's own keys once each; what the capsule holds is the service's.
      {200, R"({"task_id":"zt-1","run_id":"zr-1","task_id":"zt-2","capsule":{}})", failed(FailureKind::network)},
  };
  // The rows share one context, so a failed issue must not alter what the next row expects from
  // it.
  for (const auto& c : cases) {
    m_account.script(c.status, c.body);
    const auto got = run(issue_task(*m_context, "zv", payload));
    ASSERT_FALSE(got.has_value()) << c.status << " " << c.body;
    EXPECT_EQ(got.error(), c.expected) << c.status << " " << c.body;
  }
}

// A Zirvan token whose payload segment holds both claims.
const std::string claims_token =
    "h." + std::string("eyJwbGF0Zm9ybV91c2VyX3JlZiI6InUxIiwicGxhdGZvcm1fYWNjb3VudF9yZWYiOiJhMSJ9") + ".s";

// The cycle fetches the payload, issues the task and then reads the claims from the Zirvan token.
// The number of requests at the account service shows how far each attempt got.
TEST_F(RunCalls, PrepareCycleOrderAndEndings) {
  const std::string fill_payload =
      R"({"receipt_id":"r1","request":{"q":1},"local_inputs":{},"binding":{"as_of":"d1"},"step":"fill"})";
  const std::string issued = R"({"task_id":"zt","run_id":"zr","capsule":{}})";
  m_tovane.script(200, fill_payload);
  m_account.script(200, issued);
  auto got = run(prepare_cycle(*m_context, Tokens{"tv", claims_token}));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->issued.task_id, "zt");
  EXPECT_EQ(got->claims, (RuntimeAccountClaims{"u1", "a1"}));
  EXPECT_EQ(got->payload.receipt_id, "r1");
  // The receipt and as_of move from the payload into the context, where later failures find them.
  EXPECT_EQ(m_context->receipt_id, "r1");
  EXPECT_EQ(m_context->as_of, "d1");
  // The step is "fill"; the last case below has "create" and turns this flag on.
  EXPECT_FALSE(m_context->creating);
  ASSERT_EQ(m_account.requests().size(), 1u);
  // Only the payload's `request` part is sent to the account service, not the payload around it.
  EXPECT_EQ(m_account.requests()[0].body, R"({"q":1})");

  // The receipt and the create flag vary between the endings, so the caller passes them; the stage
  // stays at its default.
  const auto failed = [](FailureKind kind, std::optional<std::string> receipt, bool create) {
    PortalFailure f;
    f.reason = kind;
    f.support_ref = std::move(receipt);
    f.create = create;
    return PortalPhase{phase::Failed{f}};
  };
  // Claims that are not there: failed (service), after the task was issued.
  m_tovane.script(200, fill_payload);
  m_account.script(200, issued);
  // A token without dots has no payload segment to read. The count of two below proves that the
  // task had been issued before the claims were looked at.
  got = run(prepare_cycle(*m_context, Tokens{"tv", "no-dot"}));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), failed(FailureKind::service, "r1", false));
  EXPECT_EQ(m_account.requests().size(), 2u);

  // A later payload failure names the earlier cycle's receipt.
  m_tovane.script(503, "{}");
  // This fetch brings no payload, so the receipt "r1" in the expected failure can only come from
  // the context.
  got = run(prepare_cycle(*m_context, Tokens{"tv", claims_token}));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), failed(FailureKind::service, "r1", false));

  // A creation not confirmed issues no task.
  m_tovane.script(200,
                  R"({"receipt_id":"r2","request":{},"local_inputs":{},"binding":{"as_of":"d2"},"step":"create"})");
  got = run(prepare_cycle(*m_context, Tokens{"tv", claims_token}));
  ASSERT_FALSE(got.has_value());
  // The context was set up with `ask`, so a payload whose step is "create" stops the cycle for a
  // confirmation.
  EXPECT_EQ(got.error(), PortalPhase(phase::CreateNeedsConfirmation{}));
  // The flag is set before the cycle stops, so it holds although no task was issued.
  EXPECT_TRUE(m_context->creating);
  // Still two: neither the 503 nor the unconfirmed creation reached the account service.
  EXPECT_EQ(m_account.requests().size(), 2u);
}

// The release may fetch the payload again once per fill. The caller owns the payload and the flag
// that remembers the fetch, and both are changed through references, so the calls below build on
// each other.
TEST_F(RunCalls, ReleaseLoginWithOnePayloadFetchAgain) {
  Payload payload;
  payload.receipt_id = "r0";
  bool fetched_again = false;
  // Each call passes the same payload and flag, as repeated releases within one fill would.
  const auto release = [&] { return run(release_portal_login(*m_context, payload, fetched_again)); };

  // The unknown key `extra` is passed over.
  m_tovane.script(200, R"({"username":"rep","password":"pw","extra":1})");
  ReleaseOutcome got = release();
  ASSERT_TRUE(std::holds_alternative<Released>(got));
  EXPECT_EQ(std::get<Released>(got).username, "rep");
  EXPECT_EQ(std::get<Released>(got).password, "pw");
  auto requests = m_tovane.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v0/applications/app%2F1/portal-credentials/release");
  // The body carries the task id as it is, "task 1"; only the path is percent-encoded.
  EXPECT_EQ(requests[0].body, R"({"task_id":"task 1"})");
  EXPECT_EQ(requests[0].values("authorization"), std::vector<std::string>{"Bearer tv"});
  EXPECT_TRUE(requests[0].values("idempotency-key").empty());

  // A missing login is an outcome of its own and not a failed phase.
  m_tovane.script(409, R"({"error":{"code":"portal_credential_missing"}})");
  EXPECT_TRUE(std::holds_alternative<LoginMissing>(release()));

  // The first web_payload_required fetches the payload again, with the tokens current then.
  replace_run_tokens(*m_context->shared, Tokens{"tv2", "zv2"});
  m_tovane.script(409, R"({"error":{"code":"web_payload_required"}})");
  // The step is "create" and the mode is still `ask`, yet the release goes on. Unlike
  // prepare_cycle, this fetch doesn't stop for a confirmation; it only marks the context as
  // creating.
  m_tovane.script(200,
                  R"({"receipt_id":"r9","request":{},"local_inputs":{},"binding":{"as_of":"d9"},"step":"create"})");
  // The login may also come as an array, with the username first and the password second.
  m_tovane.script(200, R"(["rep2","pw2"])");
  got = release();
  ASSERT_TRUE(std::holds_alternative<Released>(got));
  EXPECT_EQ(std::get<Released>(got).username, "rep2");
  EXPECT_TRUE(fetched_again);
  // The caller's payload is replaced too, so what follows in the fill works with r9 and not with
  // r0.
  EXPECT_EQ(payload.receipt_id, "r9");
  EXPECT_EQ(m_context->receipt_id, "r9");
  EXPECT_EQ(m_context->as_of, "d9");
  EXPECT_TRUE(m_context->creating);
  requests = m_tovane.requests();
  // In order: the first release, the missing login, the refused release, the payload fetch at
  // index 3 and the repeated release at index 4.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[3].target, "/v0/applications/app%2F1/tasks/task%201/web-payload");
  EXPECT_EQ(requests[3].values("authorization"), std::vector<std::string>{"Bearer tv2"});
  EXPECT_EQ(requests[4].values("authorization"), std::vector<std::string>{"Bearer tv2"});

  // From here on failures carry r9 and create, both taken from the payload fetched again.
  const auto failed = [&](FailureKind kind) {
    PortalFailure f;
    f.reason = kind;
    f.support_ref = "r9";
    f.create = true;
    return PortalPhase{phase::Failed{f}};
  };
  // A second one in the same fill ends it.
  m_tovane.script(409, R"({"error":{"code":"web_payload_required"}})");
  // fetched_again is still true from the earlier call, so the refusal is now final and is reported
  // as `service`.
  got = release();
  ASSERT_TRUE(std::holds_alternative<PortalPhase>(got));
  EXPECT_EQ(std::get<PortalPhase>(got), failed(FailureKind::service));

  // Without a password the login can't be read, and as with the other records an unreadable 200
  // gives `network`.
  m_tovane.script(200, R"({"username":"rep"})");
  got = release();
  ASSERT_TRUE(std::holds_alternative<PortalPhase>(got));
  EXPECT_EQ(std::get<PortalPhase>(got), failed(FailureKind::network));

  // A creating fill fetches again with "again"; a failed fetch ends the fill.
  fetched_again = false;
  // With the flag reset, one more fetch is allowed. The refusal of that fetch, not_ready, becomes
  // the reason of the failure.
  m_tovane.script(409, R"({"error":{"code":"web_payload_required"}})");
  m_tovane.script(409, R"({"error":{"code":"not_ready"}})");
  got = release();
  ASSERT_TRUE(std::holds_alternative<PortalPhase>(got));
  EXPECT_EQ(std::get<PortalPhase>(got), failed(FailureKind::not_ready));
  requests = m_tovane.requests();
  // The last request is the payload fetch itself, so no further release followed it. Both flags
  // are sent because the r9 payload left the context creating, though its mode was set up as
  // `ask`.
  EXPECT_EQ(requests.back().body, R"({"confirm_create":true,"confirm_create_again":true})");
}

// A web result is sent twice only when the service refuses it with 400 and invalid_failure_fields.
// The second attempt drops failure_code and failure_form, and its own failure is logged without a
// third.
TEST_F(RunCalls, WebResultRefusedWithFailureFieldsIsSentOnceMoreWithout) {
  m_context->receipt_id = "rcpt 1";
  m_tovane.script(400, R"({"error":{"code":"invalid_failure_fields"}})");
  // The body is no JSON, so the logged code falls back to "unknown".
  m_tovane.script(500, "<html>down</html>");
  const json result = {{"status", "failed"}, {"failure_code", "site_slow"}, {"failure_form", "imm-1"}};
  const auto lines = record(result, json{{"final_state_ref", "f"}});
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "portal: web result refused with its failure fields; sending it without them\n",
                       "portal: web result not recorded by Tovane (Status { status: 500, code: \"unknown\" })\n"}));
  const auto requests = m_tovane.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v0/applications/app%2F1/receipts/rcpt%201/web-result");
  EXPECT_TRUE(json::parse(requests[0].body).contains("failure_code"));
  EXPECT_TRUE(json::parse(requests[0].body).contains("failure_form"));
  EXPECT_FALSE(json::parse(requests[1].body).contains("failure_code"));
  EXPECT_FALSE(json::parse(requests[1].body).contains("failure_form"));
  // The two bodies differ, so the second goes out under a new key; under the old one it could pass
  // for a repeat of the first.
  EXPECT_NE(requests[0].values("idempotency-key"), requests[1].values("idempotency-key"));
  ASSERT_EQ(m_account.requests().size(), 1u);  // the task result went first, with the identity as its body
  EXPECT_EQ(m_account.requests()[0].target, "/zirvan/v1/task-results");
  EXPECT_EQ(m_account.requests()[0].body, R"({"final_state_ref":"f"})");
}

TEST_F(RunCalls, RecordingTable) {
  // One call of record_results: the state and replies it starts from, then the number of requests
  // to each service, the context it leaves behind and the lines it logs.
  struct Case {
    const char* name;
    std::optional<std::string> receipt;
    std::optional<json> identity;
    // Scripted for the web result, while the list below answers the task result. An empty list
    // leaves the default 200 "{}".
    std::vector<std::pair<int, std::string>> tovane;  // scripted replies
    std::vector<std::pair<int, std::string>> account;
    std::size_t task_results;
    std::size_t web_results;
    std::optional<std::string> as_of;
    bool next_is_fill;
    std::vector<std::string> lines;
  };
  // An identity counts only when it is a JSON object: the text "x" sends no task result, but an
  // empty object does. A refused task result doesn't stop the web result, as the last row expects
  // one request to each service. A 400 is tried again only for its special code, so "bad" gives a
  // single request.
  const Case cases[] = {
      {"no server identity sends no task result",
       "r",
       std::nullopt,
       {{200, R"({"as_of":"d2"})"}},
       {},
       0,
       1,
       "d2",
       false,
       {}},
      {"a text identity counts as none", "r", json("x"), {{200, "{}"}}, {}, 0, 1, "d1", false, {}},
      {"no receipt sends no web result", std::nullopt, json::object(), {}, {}, 1, 0, "d1", false, {}},
      {"next fill", "r", json::object(), {{200, R"({"as_of":"d3","next":"fill"})"}}, {}, 1, 1, "d3", true, {}},
      {"other next, no as_of", "r", json::object(), {{200, R"({"next":"done"})"}}, {}, 1, 1, "d1", false, {}},
      {"400 without failure fields: no second try",
       "r",
       std::nullopt,
       {{400, R"({"error":"bad"})"}},
       {},
       0,
       1,
       "d1",
       false,
       {"portal: web result not recorded by Tovane (Status { status: 400, code: \"bad\" })\n"}},
      {"a reply that is not JSON",
       "r",
       std::nullopt,
       {{200, "ok"}},
       {},
       0,
       1,
       "d1",
       false,
       {"portal: web result not recorded by Tovane (Network)\n"}},
      {"task result refused",
       "r",
       json::object(),
       {{200, "{}"}},
       {{409, R"({"error":{"code":"not_ready"}})"}},
       1,
       1,
       "d1",
       false,
       {"portal: task result not recorded by Zirvan (Status { status: 409, code: \"not_ready\" })\n"}},
  };
  // The servers keep their requests across the rows, so each row is measured by the growth since
  // the last one.
  std::size_t tovane_before = 0;
  std::size_t account_before = 0;
  for (const auto& c : cases) {
    m_context->receipt_id = c.receipt;
    // A reply with as_of replaces "d1"; a reply without it, or one that fails, must leave it.
    m_context->as_of = "d1";
    // Starts as true so that an expected false proves record_results cleared it. That holds even
    // for the row without a receipt, where no web result is sent.
    m_context->next_is_fill = true;
    for (const auto& [status, body] : c.tovane) m_tovane.script(status, body);
    for (const auto& [status, body] : c.account) m_account.script(status, body);
    // The result has no failure fields, so there is nothing that a second attempt could leave out.
    const auto lines = record(json{{"status", "completed"}}, c.identity);
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_EQ(m_account.requests().size() - account_before, c.task_results) << c.name;
    EXPECT_EQ(m_tovane.requests().size() - tovane_before, c.web_results) << c.name;
    EXPECT_EQ(m_context->as_of, c.as_of) << c.name;
    EXPECT_EQ(m_context->next_is_fill, c.next_is_fill) << c.name;
    account_before = m_account.requests().size();
    tovane_before = m_tovane.requests().size();
  }
}

}  // namespace
