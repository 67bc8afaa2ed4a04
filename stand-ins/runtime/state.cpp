// The stand-in runtime's shared state and its small I/O helpers.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "standin.hpp"

namespace standin {

// Holds the state the request threads share and the helpers for events, output and ending the
// process. main fills the instance, launch document, token and log path during startup, and
// request handling then reads them. The helpers take no mutex themselves, and the writers give up
// quietly on an error.
std::mutex g_mutex;
Json g_instance = Json::object();
std::size_t g_instance_index = 0;
std::string g_event_log;
Json g_launch = Json::object();
std::string g_token;
thread_local int t_connection = -1;

Json get(const Json& object, const char* key, Json fallback) {
  // Returns a copy, so nested calls on temporaries are fine. A key present with null gives null,
  // not the fallback.
  if (object.is_object() && object.contains(key)) return object.at(key);
  return fallback;
}

// Appends one event line; never the run token.
void log_event(Json event) {
  if (g_event_log.empty()) return;
  event["instance"] = g_instance_index;
  event["pid"] = getpid();
  // Text from a request may be invalid UTF-8; without the replace handler dump would throw.
  const std::string line = event.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  // Append mode and the file lock keep lines whole when several processes share one log.
  const int fd = ::open(g_event_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::flock(fd, LOCK_EX);
  (void)!::write(fd, line.data(), line.size());
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

void write_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    // A send may take part of the data, so the loop continues from off. MSG_NOSIGNAL turns a
    // closed peer into an error instead of a signal.
    const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    off += static_cast<std::size_t>(n);
  }
}

void write_stdout(const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    // main ignores SIGPIPE, so a closed reader shows up here as an error and the rest is dropped.
    const ssize_t n = ::write(STDOUT_FILENO, data.data() + off, data.size() - off);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    off += static_cast<std::size_t>(n);
  }
}

void sleep_ms(long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

[[noreturn]] void die(int code, const char* event) {
  // Logged first, because _exit runs no destructors or exit handlers.
  log_event({{"event", event}, {"code", code}});
  ::_exit(code);
}

[[noreturn]] void hang_forever() {
  // pause returns after a handled signal, hence the loop.
  for (;;) ::pause();
}

Json error_reply(const std::string& code) { return Json{{"ok", false}, {"error", code}}; }

}  // namespace standin
