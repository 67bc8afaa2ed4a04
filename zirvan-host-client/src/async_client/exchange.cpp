// The runtime client's exchanges: one request per loopback connection, written whole and answered
// by the end of the stream.
#include <string>
#include <utility>
#include <vector>

#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/this_coro.hpp>
#include <asio/write.hpp>

#include "client_state.hpp"
#include "quillet/support/random.hpp"

namespace quillet::zirvan::detail {

namespace {

std::optional<std::string> request_id() {
  auto hex = support::try_random_hex(8);
  if (!hex) return std::nullopt;
  return "quillet-" + *hex;
}

// One exchange over its own connection: connect, write the whole line, read to the end of the
// stream. Nothing when any step fails, the answer grows past the cap, the limit runs out, or the
// runtime exits before the answer is complete.
asio::awaitable<std::optional<Json>> exchange(std::shared_ptr<ClientState> s, std::string line,
                                              std::optional<std::chrono::milliseconds> limit) {
  auto ex = co_await asio::this_coro::executor;
  auto waker = std::make_shared<Waker>();
  ExitWatchScope watching(s->exit, waker);
  std::optional<Deadline> deadline;
  if (limit) deadline.emplace(ex, *limit, waker);
  const auto stopped = [&] { return s->exit->exited() || (deadline && deadline->expired()); };

  asio::ip::tcp::socket socket(ex);
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), s->port);

  auto connect = std::make_shared<OpState>();
  socket.async_connect(endpoint, recorder(connect, waker));
  while (!connect->done.load() && !stopped()) co_await waker->wait();
  if (!connect->done.load() || connect->ec) {
    wipe(line);
    co_return std::nullopt;
  }

  auto write = std::make_shared<OpState>();
  write->line = std::move(line);
  asio::async_write(socket, asio::buffer(write->line), recorder(write, waker));
  while (!write->done.load() && !stopped()) co_await waker->wait();
  if (!write->done.load() || write->ec) co_return std::nullopt;
  wipe(write->line);

  std::string answer;
  bool at_end = false;
  for (;;) {
    auto read = std::make_shared<OpState>();
    read->buffer.resize(64 * 1024);
    socket.async_read_some(asio::buffer(read->buffer), recorder(read, waker));
    while (!read->done.load() && !stopped()) co_await waker->wait();
    if (!read->done.load()) {
      if (deadline && deadline->expired()) co_return std::nullopt;
      // The runtime has exited with the connection still open (a child of its own may hold it):
      // take what had arrived, and count the answer only when its end had arrived too.
      socket.cancel();
      while (!read->done.load()) co_await waker->wait();
      if (!read->ec) answer.append(read->buffer.data(), read->bytes);
      if (read->ec == asio::error::eof) {
        at_end = true;
        break;
      }
      socket.non_blocking(true);
      for (;;) {
        asio::error_code ec;
        const std::size_t n = socket.read_some(asio::buffer(read->buffer), ec);
        if (ec == asio::error::eof) {
          at_end = true;
        }
        if (ec) break;
        answer.append(read->buffer.data(), n);
        if (answer.size() > s->limits.max_reply_bytes) co_return std::nullopt;
      }
      break;
    }
    if (read->ec == asio::error::eof) {
      at_end = true;
      break;
    }
    if (read->ec) co_return std::nullopt;
    answer.append(read->buffer.data(), read->bytes);
    if (answer.size() > s->limits.max_reply_bytes) co_return std::nullopt;
  }
  if (!at_end || answer.size() > s->limits.max_reply_bytes) co_return std::nullopt;
  asio::error_code ignored;
  socket.close(ignored);
  co_return read_reply(answer);
}

// Builds the request line (wiping what held the token) and runs the exchange.
asio::awaitable<std::optional<Json>> request(std::shared_ptr<ClientState> s, std::optional<Json> object,
                                             std::optional<std::chrono::milliseconds> limit) {
  if (!object) co_return std::nullopt;
  std::string line = object->dump(-1, ' ', false, Json::error_handler_t::replace);
  wipe(*object);
  if (line.size() > s->limits.max_request_bytes) {
    wipe(line);
    co_return std::nullopt;
  }
  line.push_back('\n');
  co_return co_await exchange(std::move(s), std::move(line), limit);
}

}  // namespace

asio::awaitable<std::optional<Json>> generic_request(std::shared_ptr<ClientState> s, nlohmann::json command,
                                                     std::optional<std::chrono::milliseconds> limit) {
  const auto id = request_id();
  if (!id) co_return std::nullopt;
  auto object = request_object(*id, s->token, command);
  auto op = request(std::move(s), std::move(object), limit);
  co_return co_await std::move(op);
}

asio::awaitable<std::optional<Json>> typed_request(std::shared_ptr<ClientState> s, RuntimeCommand command,
                                                   std::optional<std::chrono::milliseconds> limit) {
  const auto id = request_id();
  if (!id) co_return std::nullopt;
  std::optional<Json> object = request_object(*id, s->token, command);
  auto op = request(std::move(s), std::move(object), limit);
  co_return co_await std::move(op);
}

// Waits until the exit flag is set or the watch has ended; with a limit, gives up when it runs out.
// True when the runtime is gone (or its watch ended).
asio::awaitable<bool> wait_exit(std::shared_ptr<ClientState> s, std::optional<std::chrono::milliseconds> limit) {
  auto ex = co_await asio::this_coro::executor;
  auto waker = std::make_shared<Waker>();
  ExitWatchScope watching(s->exit, waker);
  std::optional<Deadline> deadline;
  if (limit) deadline.emplace(ex, *limit, waker);
  for (;;) {
    if (s->exit->ended()) co_return true;
    if (deadline && deadline->expired()) co_return false;
    co_await waker->wait();
  }
}

}  // namespace quillet::zirvan::detail
