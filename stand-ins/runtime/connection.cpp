// The stand-in runtime's connections: one request line each, checked for its token and request
// id, answered by the reply framed as the scenario says, then closed.
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "standin.hpp"

namespace standin {

namespace {

// Takes one connection from its first bytes to its close: reads up to a newline, checks JSON,
// token and request id in that order, lets handle produce the reply, then frames and sends it. The
// ids seen are kept for the life of the process, so each is accepted once. Reading and sending
// happen without g_mutex, so a slow peer blocks only its own thread.
std::set<std::string> g_request_ids;

// Frames a reply as the scenario says: progress lines first, CRLF, blank lines after.
std::string frame(const std::string& reply) {
  const Json format = get(g_instance, "reply_format", Json::object());
  const std::string eol = get(format, "crlf", false) == true ? "\r\n" : "\n";
  std::string out;
  const long progress = get(format, "progress_lines", 0).get<long>();
  // With progress_lines 2, {"progress":1} and {"progress":2} precede the reply.
  for (long i = 0; i < progress; ++i) out += Json{{"progress", i + 1}}.dump() + eol;
  out += reply + eol;
  const long blanks = get(format, "trailing_blank_lines", 0).get<long>();
  // Blank lines alternate between empty and two spaces.
  for (long i = 0; i < blanks; ++i) out += (i % 2 ? "  " : "") + eol;
  if (get(format, "non_json_last", false) == true) out += "done" + eol;
  return out;
}

}  // namespace

void serve(int fd) {
  // Lets step_effects hand this socket to a browser that keeps it open.
  t_connection = fd;
  std::string line;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
    if (line.find('\n') != std::string::npos) break;
  }
  const auto lf = line.find('\n');
  // The peer stopped before completing a line; it gets no reply.
  if (lf == std::string::npos) {
    ::close(fd);
    return;
  }
  // Anything after the first newline is dropped.
  line.resize(lf);
  // Parsing without exceptions: bad text gives a discarded value, which get treats as no object.
  const Json request = Json::parse(line, nullptr, false);
  std::unique_lock lock(g_mutex);
  std::optional<std::string> reply;
  bool exit_after = false;
  const std::string request_id =
      get(request, "request_id", "").is_string() ? get(request, "request_id", "").get<std::string>() : "";
  // Eight characters of prefix and 16 lowercase hex digits make 24. The insert runs last, so
  // malformed ids are not stored, but a well-formed one is used up even if the token is then
  // refused.
  const bool id_ok = request_id.size() == 24 && request_id.rfind("quillet-", 0) == 0 &&
                     request_id.find_first_not_of("0123456789abcdef", 8) == std::string::npos &&
                     g_request_ids.insert(request_id).second;
  const std::string command =
      get(request, "command", "").is_string() ? get(request, "command", "").get<std::string>() : "";
  if (request.is_discarded() || !request.is_object()) {
    log_event({{"event", "bad_request"}, {"bytes", line.size()}});
    reply = error_reply("invalid_json").dump();
  } else if (get(request, "token") != g_token) {
    log_event({{"event", "token_refused"}, {"command", command}});
    reply = error_reply("bad_token").dump();
  } else if (!id_ok) {
    log_event({{"event", "request_id_refused"}, {"command", command}, {"request_id", request_id}});
    reply = error_reply("bad_request_id").dump();
  } else {
    log_event({{"event", "request"}, {"command", command}, {"request_id", request_id}, {"bytes", line.size()}});
    std::tie(reply, exit_after) = handle(request, lock);
  }
  // Framing reads g_instance, so it is done before the lock is released.
  const std::string framed = reply && !reply->empty() ? frame(*reply) : std::string();
  if (lock.owns_lock()) lock.unlock();
  if (!framed.empty()) write_all(fd, framed);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
  if (exit_after) {
    // The reply is already sent and the socket closed. Holding the lock keeps other threads out of
    // locked work while the process ends.
    std::lock_guard relock(g_mutex);
    log_event({{"event", "exit"}, {"code", 0}});
    ::_exit(0);
  }
}

}  // namespace standin
