// A reply body is answered only when its end is proved: by its declared length, by the last
// chunk, or by a compressed stream that reached its own end. A body that ends where the connection
// closes (no length, not chunked) may have been cut anywhere, so on its own it is a read failure.
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "http_test_server.hpp"
#include "quillet/http_bridge/api_request.hpp"

namespace {

using quillet::config::ServiceBase;
using quillet::framework::Bytes;
using quillet::http_bridge::api_client_settings;
using quillet::http_bridge::ApiHttpClient;
using quillet::http_bridge::frame_reply;
using quillet::support::CollectedResponse;
using quillet::support::HttpClient;
using quillet::testing::ServerConnection;
using quillet::testing::ServerRequest;
using quillet::testing::TestServer;

// Checks from two sides when a reply counts as whole. ReplyEnd has a local server write raw reply
// bytes and close the connection, then runs api_request against it and compares the failure text
// or the body. FrameReply skips the network and hands hand-built collected replies to frame_reply.
// Setting no_proxy here, before the tests run, keeps a configured proxy away from loopback
// requests.
const bool g_no_proxy = [] { return ::setenv("no_proxy", "127.0.0.1,::1,localhost", 1) == 0; }();

constexpr const char* k_read_failed = "failed reading response body";

// "hello, compressed world", gzip-compressed.
const unsigned char k_gzip[] = {31,  139, 8,  0,   0,   0,  0,   0,  2,  3,  203, 72, 205, 201, 201,
                                215, 81,  72, 206, 207, 45, 40,  74, 45, 46, 78,  77, 81,  40,  207,
                                47,  202, 73, 1,   0,   8,  158, 52, 53, 23, 0,   0,  0};
// The size is passed explicitly because the data contains zero bytes; as a C string it would end
// at the fourth byte.
const std::string k_gzip_body(reinterpret_cast<const char*>(k_gzip), sizeof k_gzip);

// One raw reply and its expected outcome. A null failure means that the reply must be answered
// with body; otherwise failure is the exact error text and body is not read.
struct Case {
  const char* name;
  std::string reply;  // written as it stands, then the connection closes
  const char* failure;
  const char* body;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReplyEnd : public ::testing::TestWithParam<Case> {};

TEST_P(ReplyEnd, IsAnsweredOnlyWhenTheBodysEndIsProved) {
  const Case& c = GetParam();
  TestServer server([&c](const ServerRequest&, ServerConnection& conn) {
    conn.write(c.reply);
    conn.close();
  });
  auto made = HttpClient::create(api_client_settings(true));
  ASSERT_TRUE(made) << made.error().text;
  ApiHttpClient client{*made};
  const std::string origin = server.origin();
  const ServiceBase services[] = {{"tovane", origin}};
  asio::io_context io;
  auto answer =
      asio::co_spawn(io,
                     quillet::http_bridge::api_request(
                         client, services, Bytes{},
                         {{"x-quillet-service", "tovane"}, {"x-quillet-method", "GET"}, {"x-quillet-path", "/x"}}),
                     asio::use_future);
  // Nothing runs until this call. It drives the coroutine on this thread and returns once no work
  // is left, so the get below does not wait.
  io.run();
  auto got = answer.get();
  if (c.failure != nullptr) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, c.failure);
    return;
  }
  ASSERT_TRUE(got) << got.error().text;
  const std::size_t n =
      (std::size_t{(*got)[0]} << 24) | (std::size_t{(*got)[1]} << 16) | (std::size_t{(*got)[2]} << 8) | (*got)[3];
  EXPECT_EQ(std::string(got->begin() + 4 + static_cast<std::ptrdiff_t>(n), got->end()), c.body);
}

// The plain replies without a length fail alike, whole or cut, since closing the connection looks
// the same in both. Gzip passes there because the stream marks its own end. A met length is not
// enough for gzip: 20 of its 43 bytes satisfy Content-Length: 20 and still fail. For chunked
// replies the zero-size chunk decides, so "hello" fails without it although all 5 bytes came.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyEnd,
    ::testing::Values(
        Case{"close_delimited_plain_whole", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello", k_read_failed,
             nullptr},
        Case{"close_delimited_plain_cut", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhel", k_read_failed, nullptr},
        Case{"close_delimited_gzip_whole",
             "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n" + k_gzip_body, nullptr,
             "hello, compressed world"},
        Case{"close_delimited_gzip_cut",
             "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n" + k_gzip_body.substr(0, 20),
             k_read_failed, nullptr},
        Case{"length_gzip_cut_inside_its_stream",
             "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 20\r\n\r\n" + k_gzip_body.substr(0, 20),
             k_read_failed, nullptr},
        Case{"chunked_whole", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", nullptr,
             "hello"},
        Case{"chunked_cut_mid_chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", k_read_failed,
             nullptr},
        Case{"chunked_cut_before_last_chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
             k_read_failed, nullptr},
        Case{"length_cut", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhel", k_read_failed, nullptr},
        Case{"no_content_has_no_body_to_prove", "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", nullptr, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The answer built from a collected reply: each check stands on its own, so that a reply the
// engine let through is still refused.
TEST(FrameReply, RefusesWhatDidNotArriveWholeAndAnswersTheFramedBuffer) {
  // A frame with a 2-byte head: four length bytes, then "{}". The explicit size 6 is needed
  // because the literal starts with a null byte.
  const std::string prefix("\0\0\0\x02{}", 6);
  auto reply = [&](const std::string& body, std::optional<std::uint64_t> declared) {
    CollectedResponse r;
    r.head_arrived = true;
    r.status = 200;
    r.content_length = declared;
    const std::string all = prefix + body;
    r.body.assign(all.begin(), all.end());
    // The declared length covers the body alone: "hello" makes an 11-byte buffer, of which 6 are
    // prefix and 5 count against the length.
    r.prefix_size = prefix.size();
    return r;
  };
  struct Row {
    const char* name;
    CollectedResponse reply;
    const char* method;
    const char* failure;
  };
  // All 5 declared bytes are present here, so only the failure text can cause the refusal.
  CollectedResponse broken = reply("hello", 5);
  broken.failure = "transfer closed with outstanding read data remaining";
  CollectedResponse no_head;
  no_head.failure = "connection refused";
  CollectedResponse refused = reply("", std::nullopt);
  refused.too_large = true;
  // Length and body agree again; what sets this reply apart is that no prefix stands before the
  // body.
  CollectedResponse unframed = reply("hello", 5);
  unframed.prefix_size = 0;
  unframed.body.assign({'h', 'e', 'l', 'l', 'o'});
  // A declared length must match exactly, so both 3 and 6 bytes against 5 are refused. The method
  // matters too: for HEAD an empty body with a declared length of 5 is answered.
  Row rows[] = {
      {"whole", reply("hello", 5), "GET", nullptr},
      {"whole without a length", reply("hello", std::nullopt), "GET", nullptr},
      {"broken after the head", std::move(broken), "GET", k_read_failed},
      {"short of its length", reply("hel", 5), "GET", k_read_failed},
      {"beyond its length", reply("hello!", 5), "GET", k_read_failed},
      {"a head reply declares a length it has no body for", reply("", 5), "HEAD", nullptr},
      {"no head", std::move(no_head), "GET", "network request failed"},
      {"too large", std::move(refused), "GET", "response body exceeded 32 MiB limit"},
      {"head too large to frame", std::move(unframed), "GET", "response metadata too large"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Copied first, because the reply is moved into frame_reply. On success the answer must equal
    // this whole buffer, prefix included.
    const Bytes expected = row.reply.body;
    auto got = frame_reply(row.method, std::move(row.reply));
    if (row.failure != nullptr) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, row.failure);
    } else {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(*got, expected);
    }
  }
}

}  // namespace
