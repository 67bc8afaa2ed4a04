// zirvan-runtime: the stand-in of the local automation runtime. It speaks the runtime protocol (a
// launch document on standard input, a ready record on standard output, one JSON request per
// loopback TCP connection answered by the last line before the connection closes) and behaves as a
// scenario file tells it (ZIRVAN_STANDIN_SCENARIO). See README.md beside this file.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "standin.hpp"

namespace standin {
namespace {

// Brings the runtime up and then accepts connections for good. Startup runs in a fixed order: load
// the scenario, claim an instance of it, read and check the launch document, open the listener,
// write the ready record. g_mutex is held until that is done, and then each accepted client gets a
// detached thread running serve. The two atomics tell the accept loop whether a listener still
// exists.
std::atomic<bool> g_listening{true};
// -1 means no listener.
std::atomic<int> g_listen_fd{-1};

// Claims the next instance of the scenario: the launches of one scenario file count up in a file
// beside it; past the last instance, the last one repeats.
Json claim_instance(const Json& scenario) {
  const Json instances = get(scenario, "instances", Json::array({Json::object()}));
  const char* path = std::getenv("ZIRVAN_STANDIN_SCENARIO");
  std::size_t index = 0;
  if (path && *path) {
    const std::string counter = std::string(path) + ".claims";
    // The file lock spans both the read and the write, so two launches at the same moment get
    // different numbers.
    const int fd = ::open(counter.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::flock(fd, LOCK_EX);
      char buffer[32] = {};
      // Reading one byte less than the zeroed buffer leaves a terminator for strtoul. A new, empty
      // file leaves the index at 0.
      const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
      if (n > 0) index = std::strtoul(buffer, nullptr, 10);
      // If the file holds 2, this launch is index 2 and the file then holds 3.
      const std::string next = std::to_string(index + 1);
      (void)!::ftruncate(fd, 0);
      (void)!::pwrite(fd, next.data(), next.size(), 0);
      ::flock(fd, LOCK_UN);
      ::close(fd);
    }
  }
  g_instance_index = index;
  if (!instances.is_array() || instances.empty()) return Json::object();
  // With two instances, index 5 uses the one at 1, while g_instance_index stays 5 and still tells
  // the launches apart in the log.
  return instances.at(std::min(index, instances.size() - 1));
}

bool is_run_token(const std::string& token) {
  if (token.size() != 43) return false;
  for (char c : token) {
    // The cast matters: isalnum is undefined for negative char values.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  }
  return true;
}

// What a launch document must hold; the first problem found, or nothing.
std::optional<std::string> check_launch(const Json& doc) {
  // Types are settled first, so the reads further down cannot throw on a wrong type.
  if (!doc.is_object()) return "not an object";
  for (const char* key :
       {"expected_account_ref", "expected_issuer", "expected_user_ref", "profile_root", "state_root", "token"}) {
    if (!doc.contains(key) || !doc.at(key).is_string()) return std::string("missing ") + key;
  }
  // All six names were found above, so a size of six means there is nothing else.
  if (doc.size() != 6) return "unexpected keys";
  if (!is_run_token(doc.at("token").get<std::string>())) return "token is not a run token";
  // With an error code, a folder that cannot be examined counts as missing instead of throwing.
  std::error_code ec;
  const fs::path state = doc.at("state_root").get<std::string>();
  const fs::path profile = doc.at("profile_root").get<std::string>();
  if (!fs::is_directory(state, ec) || !fs::is_directory(profile, ec)) return "state or profile folder missing";
  const fs::path cwd = fs::current_path(ec);
  // Both folders must sit directly in the working directory. The comparison is on path text: in
  // /tmp/run, "/tmp/run/state" passes, but "/tmp/run/state/" has the parent "/tmp/run/state" and
  // fails.
  if (state.parent_path() != cwd || profile.parent_path() != cwd) return "not started in the run folder";
  return std::nullopt;
}

int browser_main() {
  // The fake browser: sleeps until it is killed.
  hang_forever();
}

}  // namespace
}  // namespace standin

// Exit codes set here: 3 for a refused launch document, 4 when no listener can be opened, 5 when
// the scenario asks for an exit instead of a ready record.
int main(int argc, char** argv) {
  using namespace standin;
  // Must come before anything else, or a browser child would claim an instance and read a launch
  // document.
  if (argc >= 1 && std::string(argv[0]) == "zirvan-standin-browser") return browser_main();
  ::signal(SIGPIPE, SIG_IGN);

  Json scenario = Json::object();
  if (const char* path = std::getenv("ZIRVAN_STANDIN_SCENARIO"); path && *path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    scenario = Json::parse(text, nullptr, false);
    // An unreadable scenario behaves like an empty one, with defaults throughout.
    if (scenario.is_discarded()) scenario = Json::object();
  }
  // The environment wins over the scenario. This has to be settled before the first log_event,
  // which drops events while the path is empty.
  if (const char* events = std::getenv("ZIRVAN_STANDIN_EVENTS"); events && *events) g_event_log = events;
  else if (scenario.contains("event_log") && scenario.at("event_log").is_string())
    g_event_log = scenario.at("event_log").get<std::string>();

  std::unique_lock lock(g_mutex);
  g_instance = claim_instance(scenario);

  // The launch document: all of standard input.
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  // Input was read to its end, so the launcher must close its side before startup can go on.
  g_launch = Json::parse(input, nullptr, false);
  std::error_code ec;
  // A copy for the log, in which the token is replaced by its length, such as "<43 characters>".
  Json logged = g_launch.is_object() ? g_launch : Json::object();
  if (logged.contains("token"))
    logged["token"] = logged["token"].is_string()
                          ? "<" + std::to_string(logged["token"].get<std::string>().size()) + " characters>"
                          : "<not text>";
  log_event({{"event", "launch"}, {"document", logged}, {"cwd", fs::current_path(ec).string()}, {"argc", argc}});
  if (get(get(g_instance, "launch", Json::object()), "check", true) == true) {
    if (const auto problem = check_launch(g_launch)) {
      log_event({{"event", "launch_refused"}, {"reason", *problem}});
      lock.unlock();
      return 3;
    }
  }
  g_token = get(g_launch, "token", "").is_string() ? get(g_launch, "token", "").get<std::string>() : "";

  const int listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the zeroed address is 0, so the system picks a free one and getsockname reads it
  // back for the ready record.
  if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd, 64) != 0 || ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 4;
  }
  g_listen_fd = listen_fd;
  const int port = ntohs(address.sin_port);

  const Json ready = get(g_instance, "ready", Json::object());
  const std::string mode = get(ready, "mode", "ok");
  const std::string record =
      Json{{"schema", "zirvan-local-runtime-ready-v1"}, {"ok", true}, {"runtime", "ready"}, {"port", port}}.dump();
  // The socket already listens, so clients that connect during the delay wait in its queue.
  sleep_ms(get(ready, "delay_ms", 0).get<long>());
  log_event({{"event", "ready"}, {"mode", mode}, {"port", port}});
  if (mode == "exit") {
    lock.unlock();
    return 5;
  }
  // The listener stays open, so connections can be made but are never served.
  if (mode == "none") {
    lock.unlock();
    hang_forever();
  }
  // This mode and "log_first" put extra output ahead of the normal record; "invalid_utf8" and
  // "raw" replace the record.
  if (mode == "blank_first") write_stdout("\n  \r\n");
  if (mode == "log_first") write_stdout("zirvan runtime starting\n");
  if (mode == "invalid_utf8") write_stdout("\xFF\xFE\n");
  if (mode == "raw") {
    // The line as given, with "{port}" replaced by the real port.
    std::string line = get(ready, "line", "").get<std::string>();
    // 6 is the length of "{port}"; just the first occurrence is replaced.
    if (const auto at = line.find("{port}"); at != std::string::npos) line.replace(at, 6, std::to_string(port));
    write_stdout(line + "\n");
  } else if (mode != "invalid_utf8") {
    write_stdout(record + "\n");
  }
  const long noise = get(g_instance, "noise_after_ready", 0).get<long>();
  // Only an explicit false closes the listener.
  if (get(g_instance, "listen", true) == false) {
    // Ready, but refusing every connection.
    ::close(g_listen_fd.exchange(-1));
    g_listening = false;
    log_event({{"event", "not_listening"}});
  }
  lock.unlock();
  if (noise > 0) {
    // A separate thread, because writing blocks once a pipe that nobody reads is full. The count
    // is captured by value since the thread is detached.
    std::thread([noise] {
      for (long i = 0; i < noise; ++i)
        write_stdout(i % 7 == 3 ? std::string("\xC3(noise)\n")
                                : "noise line " + std::to_string(i) + " " + std::string(200, 'x') + "\n");
    }).detach();
  }

  for (;;) {
    const int fd = g_listen_fd.load();
    if (fd < 0) {
      hang_forever();  // refusing connections after "shutdown": keep running until killed
    }
    const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (!g_listening) hang_forever();
      if (errno == EINTR) continue;
      // Keeps a lasting failure, such as running out of descriptors, from spinning the loop.
      sleep_ms(10);
      continue;
    }
    // serve takes over the descriptor and closes it.
    std::thread(serve, client).detach();
  }
}
