// The service bridge against bare libcurl, fairly: `api_request` enters through the dispatcher as
// the page's call does and answers through the call's reply; the bare side is one libcurl multi
// handle driven on the calling thread. Both use the same transfer options (receive buffer,
// Accept-Encoding, connection bound following the requests in flight, keep-alive) against the same loopback server, and
// their batches alternate within one run, so that the machine's drift hits both alike. For every shape (body size,
// requests in flight) it prints each side's median time per batch with its spread (10th to 90th percentile), the
// bridge's added time per request, and the connections each side opened per batch. usage: bridge_bench [rounds]
// (default 41 batches per side and shape)
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "../tests/fake_app.hpp"
#include "http_test_server.hpp"
#include "quillet/app/args.hpp"
#include "quillet/app/dispatcher.hpp"
#include "quillet/http_bridge/api_request.hpp"
#include "quillet/http_bridge/clients.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using quillet::framework::Answer;
using quillet::framework::Bytes;
using quillet::testing::http_reply;
using quillet::testing::ServerConnection;
using quillet::testing::ServerRequest;
using quillet::testing::TestServer;

const std::string k_small_reply = http_reply(200, std::string(64, 's'), "Content-Type: application/json\r\n");
const std::string k_large_reply =
    http_reply(200, std::string(1 << 20, 'l'), "Content-Type: application/octet-stream\r\n");

struct Shape {
  bool large;
  int in_flight;
};

struct Side {
  std::vector<double> batch_us;
  std::vector<int> connections;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(std::lround(p * static_cast<double>(v.size() - 1)))];
}

double mean(const std::vector<int>& v) {
  double s = 0;
  for (int x : v) s += x;
  return v.empty() ? 0 : s / static_cast<double>(v.size());
}

size_t keep_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::vector<std::uint8_t>*>(user);
  body->insert(body->end(), data, data + size * count);
  return size * count;
}

class Bare {
 public:
  explicit Bare(const quillet::support::HttpClientSettings& s)
      : m_multi(curl_multi_init()), m_settings(s), m_idle(static_cast<long>(s.max_idle_per_host * s.expected_hosts)) {
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, m_idle);
  }
  void batch(const std::string& url, int in_flight) {
    // The bridge's pool policy: the bound follows the transfers in flight, back to the idle bound after.
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, m_idle + in_flight);
    std::vector<CURL*> handles;
    std::vector<std::vector<std::uint8_t>> bodies(static_cast<std::size_t>(in_flight));
    curl_slist* headers = curl_slist_append(nullptr, "accept: application/json");
    for (int i = 0; i < in_flight; ++i) {
      CURL* e = curl_easy_init();
      curl_easy_setopt(e, CURLOPT_URL, url.c_str());
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &keep_body);
      curl_easy_setopt(e, CURLOPT_WRITEDATA, &bodies[static_cast<std::size_t>(i)]);
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
      // What the bridge's client sets on every transfer.
      curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 64L << 10);
      curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip,deflate,br");
      curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
      curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
      curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(m_settings.idle_timeout.count()));
      curl_multi_add_handle(m_multi, e);
      handles.push_back(e);
    }
    int running = 1;
    while (running > 0) {
      curl_multi_perform(m_multi, &running);
      if (running > 0) curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
    }
    int left = 0;
    while (curl_multi_info_read(m_multi, &left) != nullptr) {
    }
    for (CURL* e : handles) {
      curl_multi_remove_handle(m_multi, e);
      curl_easy_cleanup(e);
    }
    curl_slist_free_all(headers);
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, m_idle);
  }

 private:
  CURLM* m_multi;
  quillet::support::HttpClientSettings m_settings;
  long m_idle;
};

// The service table the bench's bridge sends to: the loopback server of the current shape.
std::array<quillet::config::ServiceBase, 1> g_services;
std::string g_origin;

// The program's api_request entry, against the bench's service table.
#ifndef QUILLET_BENCH_TASK_PATH
void bench_api_request(quillet::framework::CommandCall& call) {
  auto client = quillet::app::state_arg<quillet::http_bridge::ApiHttpClient>(call, "client");
  auto reply = std::make_shared<quillet::framework::Reply>(std::move(call.reply));
  quillet::http_bridge::start_api_request(**client, g_services, Bytes{}, call.headers,
                                          [reply](quillet::Result<Bytes> framed) {
                                            if (framed) {
                                              reply->resolve(Answer(std::move(*framed)));
                                            } else {
                                              reply->reject(std::move(framed.error().text));
                                            }
                                          });
}
constexpr quillet::app::CommandEntry k_table[] = {{"api_request", nullptr, nullptr, bench_api_request}};
#else
// The earlier path: a task on the runtime that awaits the reply.
asio::awaitable<quillet::Result<Answer>> bench_api_request(quillet::framework::CommandCall& call) {
  auto client = quillet::app::state_arg<quillet::http_bridge::ApiHttpClient>(call, "client");
  auto framed = co_await quillet::http_bridge::api_request(**client, g_services, Bytes{}, std::move(call.headers));
  if (!framed) co_return tl::make_unexpected(framed.error());
  co_return Answer(std::move(*framed));
}
constexpr quillet::app::CommandEntry k_table[] = {{"api_request", nullptr, bench_api_request}};
#endif

}  // namespace

int main(int argc, char** argv) {
  ::setenv("no_proxy", "127.0.0.1", 1);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 41;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  TestServer small_server([](const ServerRequest&, ServerConnection& c) { c.write(k_small_reply); });
  TestServer large_server([](const ServerRequest&, ServerConnection& c) { c.write(k_large_reply); });

  // The bridge's client with the edition's settings, reached through the dispatcher's handling
  // of the program's entry (a table of the bench's own that points "tovane" at the server).
  const auto settings = quillet::http_bridge::api_client_settings(true);
  quillet::app::fakes::FakeApp app;
  auto client = quillet::support::HttpClient::create(settings);
  if (!client) {
    std::fprintf(stderr, "bench: %s\n", client.error().text.c_str());
    return 1;
  }
  app.values().manage(
      std::make_shared<quillet::http_bridge::ApiHttpClient>(quillet::http_bridge::ApiHttpClient{*client}));
  Bare bare(settings);

  std::printf("%-22s %-34s %-34s %-16s %s\n", "shape", "bare: median (p10-p90) us", "bridge: median (p10-p90) us",
              "added us/request", "connections per batch bare/bridge");
  for (const Shape shape : {Shape{false, 1}, Shape{false, 64}, Shape{false, 256}, Shape{true, 1}, Shape{true, 64}}) {
    TestServer& server = shape.large ? large_server : small_server;
    const std::string origin = server.origin();
    g_origin = origin;
    g_services = {quillet::config::ServiceBase{"tovane", g_origin}};
    const std::string url = origin + "/x";
    const quillet::framework::Headers headers{
        {"x-quillet-service", "tovane"},
        {"x-quillet-method", "GET"},
        {"x-quillet-path", "/x"},
        {"x-quillet-headers", "%5B%5B%22accept%22%2C%22application%2Fjson%22%5D%5D"}};
    auto bridge_batch = [&] {
      std::vector<std::future<bool>> answers;
      for (int i = 0; i < shape.in_flight; ++i) {
        auto done = std::make_shared<std::promise<bool>>();
        answers.push_back(done->get_future());
        quillet::framework::Reply reply([done](bool ok, const Answer&) { done->set_value(ok); });
        quillet::framework::CommandCall call{"api_request",         Bytes{}, headers,         "main",
                                             "quillet://localhost", &app,    std::move(reply)};
        (void)quillet::app::dispatch_in(k_table, call);
      }
      bool ok = true;
      for (auto& a : answers) ok = a.get() && ok;
      return ok;
    };
    Side b, q;
    for (int warm = 0; warm < 3; ++warm) {
      bare.batch(url, shape.in_flight);
      if (!bridge_batch()) {
        std::fprintf(stderr, "bench: a bridged request failed\n");
        return 1;
      }
    }
    for (int r = 0; r < rounds; ++r) {
      // Alternate which side goes first, so neither always follows the other.
      for (int side = 0; side < 2; ++side) {
        const bool bridge_side = (side == 0) == (r % 2 == 0);
        const int before = server.connections();
        const auto t0 = Clock::now();
        if (bridge_side) {
          bridge_batch();
        } else {
          bare.batch(url, shape.in_flight);
        }
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        Side& s = bridge_side ? q : b;
        s.batch_us.push_back(us);
        s.connections.push_back(server.connections() - before);
      }
    }
    const double bm = percentile(b.batch_us, 0.5), qm = percentile(q.batch_us, 0.5);
    char name[32], bare_text[64], bridge_text[64];
    std::snprintf(name, sizeof name, "%s, %d in flight", shape.large ? "1 MiB" : "64 B", shape.in_flight);
    std::snprintf(bare_text, sizeof bare_text, "%.0f (%.0f-%.0f)", bm, percentile(b.batch_us, 0.1),
                  percentile(b.batch_us, 0.9));
    std::snprintf(bridge_text, sizeof bridge_text, "%.0f (%.0f-%.0f)", qm, percentile(q.batch_us, 0.1),
                  percentile(q.batch_us, 0.9));
    std::printf("%-22s %-34s %-34s %+-16.1f %.1f / %.1f\n", name, bare_text, bridge_text, (qm - bm) / shape.in_flight,
                mean(b.connections), mean(q.connections));
  }
  return 0;
}
