// The client on the GLib main loop: requests started on the loop's thread and from other threads
// are answered through the loop, with no thread of the client's own.
#include <glib.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http_test_server.hpp"
#include "quillet/support/http_client.hpp"

namespace {

using quillet::support::CollectedResponse;
using quillet::support::HttpClient;
using quillet::support::HttpClientSettings;
using quillet::support::HttpRequest;
using quillet::testing::http_reply;
using quillet::testing::ServerConnection;
using quillet::testing::ServerRequest;
using quillet::testing::TestServer;

// Runs during static initialization, before any test creates a client, so the variable is already
// in the environment by then. The final argument 1 replaces a value inherited from the shell.
const bool g_no_proxy = [] { return ::setenv("no_proxy", "127.0.0.1,::1,localhost", 1) == 0; }();

// Makes the test's own thread the owner of the default main context for the whole test, so that
// replies are dispatched only while the test iterates the loop.
class MainLoopClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    HttpClientSettings s;
    // The test server is started without certificates, so its origin is a plain http address on
    // loopback.
    s.allow_loopback_http = true;
    auto c = HttpClient::create_on_main_loop(s);
    ASSERT_TRUE(c) << c.error().text;
    m_client = *c;
  }
  void TearDown() override {
    // The client is dropped before the context is released, while this thread still owns the loop
    // the client was created on.
    m_client.reset();
    g_main_context_release(nullptr);
  }

  // Runs the loop until `n` replies have arrived.
  void run_until(const std::atomic<int>& answered, int n) {
    while (answered.load() < n) g_main_context_iteration(nullptr, TRUE);
  }

  std::shared_ptr<HttpClient> m_client;
};

TEST_F(MainLoopClient, AnswersRequestsStartedOnTheLoopsThreadAndFromOthersThere) {
  TestServer server([](const ServerRequest& r, ServerConnection& c) { c.write(http_reply(200, "to " + r.target)); });
  constexpr int k_each = 20;
  // Atomic because it is the loop condition in run_until; the two vectors below have no lock and
  // rely on the callbacks all running on the loop's thread.
  std::atomic<int> answered{0};
  std::vector<std::string> bodies;
  std::vector<std::thread::id> threads;
  auto start = [&](const std::string& path) {
    m_client->start(HttpRequest{"GET", server.origin() + path, {}, {}}, 1 << 20, nullptr, [&](CollectedResponse r) {
      EXPECT_FALSE(r.failure) << r.failure.value_or("");
      bodies.emplace_back(r.body.begin(), r.body.end());
      threads.push_back(std::this_thread::get_id());
      g_main_context_wakeup(nullptr);
      // Counted last, after the body and thread id are stored, so once run_until sees 40 there are
      // 40 entries in both vectors.
      ++answered;
    });
  };
  for (int i = 0; i < k_each; ++i) start("/here" + std::to_string(i));
  // The second thread only starts requests. It never iterates the loop, so its replies have to be
  // delivered by the test's thread.
  std::thread other([&] {
    for (int i = 0; i < k_each; ++i) start("/there" + std::to_string(i));
  });
  // Each iteration blocks until the loop has something to do, so a reply that never arrives shows
  // up as a hang, not as a failed expectation.
  run_until(answered, 2 * k_each);
  other.join();
  ASSERT_EQ(bodies.size(), 2u * k_each);
  // Replies from the two threads may arrive in any order, so each body is searched for instead of
  // being compared by position.
  for (int i = 0; i < k_each; ++i) {
    EXPECT_NE(std::find(bodies.begin(), bodies.end(), "to /here" + std::to_string(i)), bodies.end());
    EXPECT_NE(std::find(bodies.begin(), bodies.end(), "to /there" + std::to_string(i)), bodies.end());
  }
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

}  // namespace
