// api_request against a bare libcurl multi transfer of the same request, on a loopback server:
// small and 1 MiB bodies, 1 and 64 requests in flight. Prints the time ratio of each pair at the end.
// Not part of the tests; run build/<dir>/src/http_bridge/http_bridge_bench.
#include <array>
#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "http_test_server.hpp"
#include "quillet/http_bridge/api_request.hpp"
#include "quillet/support/runtime.hpp"

namespace {

using quillet::config::ServiceBase;
using quillet::framework::Bytes;
using quillet::framework::Headers;
using quillet::testing::http_reply;
using quillet::testing::ServerConnection;
using quillet::testing::ServerRequest;
using quillet::testing::TestServer;

// Both replies are built once, so building them adds nothing to the measured time.
const std::string kSmallReply = http_reply(200, std::string(64, 's'), "Content-Type: application/json\r\n");
const std::string kLargeReply = http_reply(200, std::string(1 << 20, 'l'), "Content-Type: application/octet-stream\r\n");

// Starts on first use and serves both benchmarks, so the connection count printed at the end
// covers the two together.
TestServer& server() {
  static TestServer s([](const ServerRequest& r, ServerConnection& c) {
    c.write(r.target == "/large" ? kLargeReply : kSmallReply);
  });
  return s;
}

const char* path_for(int64_t size) { return size == 0 ? "/small" : "/large"; }

// The library may call this function several times while it looks for a good iteration count. The
// runtime and the client are static so that threads and pooled connections carry over, as the
// static multi handle does on the bare side.
void BM_ApiRequest(benchmark::State& state) {
  static quillet::support::Runtime rt(4, 1);
  static const std::string origin = server().origin();
  static const std::array<ServiceBase, 1> services{ServiceBase{"tovane", origin}};
  static quillet::http_bridge::ApiHttpClient client{
      *quillet::support::HttpClient::create(quillet::http_bridge::api_client_settings(true))};
  // The last value is percent-encoded JSON, [["accept","application/json"]], so the request
  // carries the same accept header as the bare one.
  const Headers headers{{"x-quillet-service", "tovane"}, {"x-quillet-method", "GET"},
                        {"x-quillet-path", path_for(state.range(0))},
                        {"x-quillet-headers", "%5B%5B%22accept%22%2C%22application%2Fjson%22%5D%5D"}};
  const auto in_flight = static_cast<int>(state.range(1));
  for (auto _ : state) {
    std::vector<std::future<quillet::Result<Bytes>>> calls;
    calls.reserve(static_cast<std::size_t>(in_flight));
    // All requests of a batch are started before the first is waited for. With 64 in flight the
    // measured time is that of the whole batch, not of one request.
    for (int i = 0; i < in_flight; ++i) {
      calls.push_back(
          asio::co_spawn(rt.executor(), quillet::http_bridge::api_request(client, services, Bytes{}, headers), asio::use_future));
    }
    for (auto& c : calls) {
      auto got = c.get();
      // Marks the benchmark as failed but does not leave this loop, so the other futures of the
      // batch are still collected.
      if (!got) state.SkipWithError(got.error().text.c_str());
      benchmark::DoNotOptimize(got);
    }
  }
  state.SetItemsProcessed(state.iterations() * in_flight);
}

// libcurl hands over a body in pieces, so each call appends. Returning any number other than the
// bytes received would make libcurl abort the transfer.
size_t keep_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::vector<std::uint8_t>*>(user);
  body->insert(body->end(), data, data + size * count);
  return size * count;
}

void BM_BareCurl(benchmark::State& state) {
  static CURLM* multi = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLM* m = curl_multi_init();
    // The same pool bound as the bridge's client (8 idle per host, 3 hosts), so that both sides
    // reconnect equally often at 64 in flight.
    curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, 24L);
    return m;
  }();
  const std::string url = server().origin() + path_for(state.range(0));
  const auto in_flight = static_cast<int>(state.range(1));
  for (auto _ : state) {
    std::vector<CURL*> handles;
    // Sized in full before the handles are set up, because each handle keeps a pointer to its
    // element and growth would move the elements.
    std::vector<std::vector<std::uint8_t>> bodies(static_cast<std::size_t>(in_flight));
    // One list serves all handles of the batch. libcurl does not copy it, so it is freed only
    // after the last handle is cleaned up.
    curl_slist* headers = curl_slist_append(nullptr, "accept: application/json");
    for (int i = 0; i < in_flight; ++i) {
      CURL* e = curl_easy_init();
      curl_easy_setopt(e, CURLOPT_URL, url.c_str());
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &keep_body);
      curl_easy_setopt(e, CURLOPT_WRITEDATA, &bodies[static_cast<std::size_t>(i)]);
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
      curl_multi_add_handle(multi, e);
      handles.push_back(e);
    }
    // Starts at 1 to enter the loop; curl_multi_perform then writes the real number of unfinished
    // transfers. The poll sleeps until there is socket activity, at most 1000 ms, and is skipped
    // once nothing is left.
    int running = 1;
    while (running > 0) {
      curl_multi_perform(multi, &running);
      if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    int left = 0;
    while (curl_multi_info_read(multi, &left) != nullptr) {
    }
    for (CURL* e : handles) {
      // A handle has to leave the multi handle before it is cleaned up. Its connection can stay in
      // the pool for the next batch.
      curl_multi_remove_handle(multi, e);
      curl_easy_cleanup(e);
    }
    curl_slist_free_all(headers);
    benchmark::DoNotOptimize(bodies);
  }
  state.SetItemsProcessed(state.iterations() * in_flight);
}

// Gives both benchmarks the same four shapes, so their names differ only in the function part and
// can be paired later. Real time is used because the work of api_request happens on runtime
// threads, whose processor time the benchmark thread would not show.
void shapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"large", "in_flight"});
  for (int64_t size : {0, 1}) {
    for (int64_t n : {1, 64}) b->Args({size, n});
  }
  b->UseRealTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_BareCurl)->Apply(shapes);
BENCHMARK(BM_ApiRequest)->Apply(shapes);

/// The console report, plus the time of each run kept for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // A single run, or the median when runs are repeated.
    for (const auto& r : runs) {
      // With repetitions the first one is kept until the median arrives and replaces it. run_name
      // leaves out the aggregate's suffix, so both use the same key.
      if (r.run_type == Run::RT_Iteration && r.iterations > 0 && m_times.count(r.run_name.str()) == 0) {
        m_times[r.run_name.str()] = r.GetAdjustedRealTime();
      } else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        m_times[r.run_name.str()] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() const {
    std::printf("\napi_request / bare libcurl (time per batch; per-request overhead in microseconds)\n");
    for (const auto& [name, bare] : m_times) {
      if (name.rfind("BM_BareCurl", 0) != 0) continue;
      const std::string shape = name.substr(std::string("BM_BareCurl").size());
      // Swaps the function name and keeps the rest, such as "/large:1/in_flight:64/real_time". A
      // filter on the command line can leave one side out, and then the pair is skipped.
      const auto it = m_times.find("BM_ApiRequest" + shape);
      if (it == m_times.end() || bare <= 0) continue;
      const auto n = shape.find("in_flight:");
      // Skips the 10 characters of "in_flight:" and reads up to the next slash. Times are per
      // batch: 6400 us bare and 8000 us through api_request at 64 in flight give a ratio of 1.250
      // and an overhead of 1600 / 64 = 25 us per request.
      const double in_flight = n == std::string::npos ? 1 : std::atof(shape.c_str() + n + 10);
      std::printf("%-28s ratio %.3f  overhead %+.1f us/request\n", shape.c_str(), it->second / bare,
                  (it->second - bare) / in_flight);
    }
  }

 private:
  std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
  ::setenv("no_proxy", "127.0.0.1", 1);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  std::printf("connections %d\n", server().connections());
  benchmark::Shutdown();
  return 0;
}
