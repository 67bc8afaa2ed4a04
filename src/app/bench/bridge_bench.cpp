// The service bridge against bare libcurl, fairly: `api_request` enters through the dispatcher as
// the page's call does and answers through the call's reply, on a thread that runs the GLib main
// loop as the program's main thread does; the bare side is one libcurl multi handle driven on the
// same thread. Both use the same transfer options (receive buffer, Accept-Encoding, connection
// bound following the requests in flight, keep-alive) against the same loopback server, and their
// batches alternate within one run, so that the machine's drift hits both alike. For every shape
// (body size, requests in flight) it prints each side's median time per batch with its spread (10th
// to 90th percentile), the bridge's added time per request and its ratio to bare libcurl, the
// connections each side opened per batch, and the bridge side's longest turn of the main loop (the
// longest the window would wait). usage: bridge_bench [rounds] [io-thread] (default 41 batches per
// side and shape; "io-thread" measures the client on an I/O thread of its own instead)
#include <curl/curl.h>
#include <glib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// 8 MiB of JSON-like text, gzip-compressed: decoded off the main loop.
std::string gzip_reply() {
  std::string text;
  for (int i = 0; text.size() < (8u << 20); ++i) text += "{\"id\":" + std::to_string(i) + ",\"name\":\"record\"},";
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(text.data());
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return http_reply(200, out, "Content-Type: application/json\r\nContent-Encoding: gzip\r\n");
}

enum class Body { small, large, gzip };

struct Shape {
  Body body;
  int in_flight;
};

// The longest stretch the bench thread's main loop spent outside its poll, since the last reset.
std::atomic<gint64> g_longest_turn_us{0};
gint64 g_turn_began = 0;

gint timed_poll(GPollFD* fds, guint n, gint timeout) {
  const gint64 now = g_get_monotonic_time();
  if (g_turn_began != 0) g_longest_turn_us = std::max<gint64>(g_longest_turn_us, now - g_turn_began);
  const gint got = g_poll(fds, n, timeout);
  g_turn_began = g_get_monotonic_time();
  return got;
}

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

}  // namespace

int main(int argc, char** argv) {
  ::setenv("no_proxy", "127.0.0.1", 1);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 41;
  const bool io_thread = argc > 2 && std::string(argv[2]) == "io-thread";
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // This thread is the program's main thread: it owns the default main context and runs its loop.
  g_main_context_acquire(nullptr);
  g_main_context_set_poll_func(nullptr, &timed_poll);
  const std::string gzip = gzip_reply();
  TestServer small_server([](const ServerRequest&, ServerConnection& c) { c.write(k_small_reply); });
  TestServer large_server([](const ServerRequest&, ServerConnection& c) { c.write(k_large_reply); });
  TestServer gzip_server([&gzip](const ServerRequest&, ServerConnection& c) { c.write(gzip); });

  // The bridge's client with the edition's settings, reached through the dispatcher's handling
  // of the program's entry (a table of the bench's own that points "tovane" at the server).
  const auto settings = quillet::http_bridge::api_client_settings(true);
  quillet::app::fakes::FakeApp app;
  auto client = io_thread ? quillet::support::HttpClient::create(settings)
                          : quillet::support::HttpClient::create_on_main_loop(settings);
  if (!client) {
    std::fprintf(stderr, "bench: %s\n", client.error().text.c_str());
    return 1;
  }
  app.values().manage(
      std::make_shared<quillet::http_bridge::ApiHttpClient>(quillet::http_bridge::ApiHttpClient{*client}));
  Bare bare(settings);

  std::printf("bridge client: %s\n", io_thread ? "I/O thread" : "main loop");
  std::printf("%-22s %-28s %-28s %-9s %-7s %-13s %s\n", "shape", "bare: median (p10-p90) us",
              "bridge: median (p10-p90) us", "added us", "ratio", "connections", "longest turn us");
  for (const Shape shape : {Shape{Body::small, 1}, Shape{Body::small, 64}, Shape{Body::small, 256},
                            Shape{Body::large, 1}, Shape{Body::large, 64}, Shape{Body::gzip, 4}}) {
    TestServer& server =
        shape.body == Body::small ? small_server : (shape.body == Body::large ? large_server : gzip_server);
    const std::string origin = server.origin();
    g_origin = origin;
    g_services = {quillet::config::ServiceBase{"tovane", g_origin}};
    const std::string url = origin + "/x";
    const quillet::framework::Headers headers{
        {"x-quillet-service", "tovane"},
        {"x-quillet-method", "GET"},
        {"x-quillet-path", "/x"},
        {"x-quillet-headers", "%5B%5B%22accept%22%2C%22application%2Fjson%22%5D%5D"}};
    // As the window's reply does: answered on the main thread, or handed to it from elsewhere.
    std::atomic<int> answered{0}, failed{0};
    auto bridge_batch = [&] {
      answered = 0;
      failed = 0;
      for (int i = 0; i < shape.in_flight; ++i) {
        quillet::framework::Reply reply([&](bool ok, const Answer&) {
          if (!ok) ++failed;
          ++answered;
          if (g_main_context_is_owner(nullptr) == FALSE) g_main_context_wakeup(nullptr);
        });
        quillet::framework::CommandCall call{"api_request",         Bytes{}, headers,         "main",
                                             "quillet://localhost", &app,    std::move(reply)};
        (void)quillet::app::dispatch_in(k_table, call);
      }
      while (answered < shape.in_flight) g_main_context_iteration(nullptr, TRUE);
      return failed == 0;
    };
    Side b, q;
    gint64 longest_turn = 0;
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
          g_turn_began = 0;
          g_longest_turn_us = 0;
          if (!bridge_batch()) {
            std::fprintf(stderr, "bench: a bridged request failed\n");
            return 1;
          }
          longest_turn = std::max<gint64>(longest_turn, g_longest_turn_us);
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
    char name[32], bare_text[64], bridge_text[64], connections[32];
    const char* body = shape.body == Body::small ? "64 B" : (shape.body == Body::large ? "1 MiB" : "8 MiB gzip");
    std::snprintf(name, sizeof name, "%s, %d in flight", body, shape.in_flight);
    std::snprintf(bare_text, sizeof bare_text, "%.0f (%.0f-%.0f)", bm, percentile(b.batch_us, 0.1),
                  percentile(b.batch_us, 0.9));
    std::snprintf(bridge_text, sizeof bridge_text, "%.0f (%.0f-%.0f)", qm, percentile(q.batch_us, 0.1),
                  percentile(q.batch_us, 0.9));
    std::snprintf(connections, sizeof connections, "%.1f / %.1f", mean(b.connections), mean(q.connections));
    std::printf("%-22s %-28s %-28s %+-9.1f %-7.3f %-13s %lld\n", name, bare_text, bridge_text,
                (qm - bm) / shape.in_flight, qm / bm, connections, static_cast<long long>(longest_turn));
  }
  return 0;
}
