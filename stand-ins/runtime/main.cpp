// zirvan-runtime: the stand-in of the local automation runtime. It speaks the runtime protocol (a
// launch document on standard input, a ready record on standard output, one JSON request per
// loopback TCP connection answered by the last line before the connection closes) and behaves as a
// scenario file tells it (ZIRVAN_STANDIN_SCENARIO). See README.md beside this file.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::mutex g_mutex;  // guards everything below and the event log
Json g_instance = Json::object();
std::size_t g_instance_index = 0;
std::string g_event_log;
Json g_launch = Json::object();
std::string g_token;
std::set<std::string> g_request_ids;
std::map<std::string, int> g_command_counts;
std::atomic<bool> g_listening{true};
std::atomic<int> g_listen_fd{-1};
std::vector<pid_t> g_browsers;
thread_local int t_connection = -1;  // the connection being served

struct Task {
  std::string task_id;
  std::string run_id;
  Json script = Json::array();
  std::size_t step = 0;
  int polls_left = -1;  // for the current step, when it ends by polls
  std::uint64_t passcode_epoch = 1;
  bool resent = false;
  bool last_incorrect = false;
  bool cancelled = false;
  std::optional<std::string> page_pdf_path;
  Json page_pdf = nullptr;  // reported once written
};
std::map<std::string, Task> g_tasks;

Json get(const Json& object, const char* key, Json fallback = nullptr) {
  if (object.is_object() && object.contains(key)) return object.at(key);
  return fallback;
}

// Appends one event line; never the run token.
void log_event(Json event) {
  if (g_event_log.empty()) return;
  event["instance"] = g_instance_index;
  event["pid"] = getpid();
  const std::string line = event.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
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
  log_event({{"event", event}, {"code", code}});
  ::_exit(code);
}

[[noreturn]] void hang_forever() {
  for (;;) ::pause();
}

// Claims the next instance of the scenario: the launches of one scenario file count up in a file
// beside it; past the last instance, the last one repeats.
Json claim_instance(const Json& scenario) {
  const Json instances = get(scenario, "instances", Json::array({Json::object()}));
  const char* path = std::getenv("ZIRVAN_STANDIN_SCENARIO");
  std::size_t index = 0;
  if (path && *path) {
    const std::string counter = std::string(path) + ".claims";
    const int fd = ::open(counter.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::flock(fd, LOCK_EX);
      char buffer[32] = {};
      const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
      if (n > 0) index = std::strtoul(buffer, nullptr, 10);
      const std::string next = std::to_string(index + 1);
      (void)!::ftruncate(fd, 0);
      (void)!::pwrite(fd, next.data(), next.size(), 0);
      ::flock(fd, LOCK_UN);
      ::close(fd);
    }
  }
  g_instance_index = index;
  if (!instances.is_array() || instances.empty()) return Json::object();
  return instances.at(std::min(index, instances.size() - 1));
}

bool is_run_token(const std::string& token) {
  if (token.size() != 43) return false;
  for (char c : token) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  }
  return true;
}

// What a launch document must hold; the first problem found, or nothing.
std::optional<std::string> check_launch(const Json& doc) {
  if (!doc.is_object()) return "not an object";
  for (const char* key :
       {"expected_account_ref", "expected_issuer", "expected_user_ref", "profile_root", "state_root", "token"}) {
    if (!doc.contains(key) || !doc.at(key).is_string()) return std::string("missing ") + key;
  }
  if (doc.size() != 6) return "unexpected keys";
  if (!is_run_token(doc.at("token").get<std::string>())) return "token is not a run token";
  std::error_code ec;
  const fs::path state = doc.at("state_root").get<std::string>();
  const fs::path profile = doc.at("profile_root").get<std::string>();
  if (!fs::is_directory(state, ec) || !fs::is_directory(profile, ec)) return "state or profile folder missing";
  const fs::path cwd = fs::current_path(ec);
  if (state.parent_path() != cwd || profile.parent_path() != cwd) return "not started in the run folder";
  return std::nullopt;
}

// A fake browser: this program again, named after the profile folder, asleep until killed.
void start_browser(const std::string& profile, int inherited = -1) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string arg0 = "zirvan-standin-browser";
  std::string arg1 = "--user-data-dir=" + profile;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // With `inherited`, the browser holds that descriptor (as fd 3) for as long as it lives.
  if (inherited >= 0) posix_spawn_file_actions_adddup2(&actions, inherited, 3);
  posix_spawn_file_actions_addclosefrom_np(&actions, inherited >= 0 ? 4 : STDERR_FILENO + 1);
  pid_t pid = -1;
  if (::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ) == 0) {
    g_browsers.push_back(pid);
    log_event({{"event", "browser_started"}, {"browser_pid", pid}});
  }
  posix_spawn_file_actions_destroy(&actions);
}

// Writes a one-page PDF at exactly `path`, never over an existing file or through a link.
bool write_page_pdf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    log_event({{"event", "page_pdf_refused"}, {"path", path}, {"errno", errno}});
    return false;
  }
  const std::string pdf =
      "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
      "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
  const bool ok = ::write(fd, pdf.data(), pdf.size()) == static_cast<ssize_t>(pdf.size());
  ::close(fd);
  log_event({{"event", "page_pdf_written"}, {"path", path}});
  return ok;
}

const Json& current_step(const Task& task) {
  static const Json done = Json{{"status", "completed"}};
  if (task.script.empty()) return done;
  return task.script.at(std::min(task.step, task.script.size() - 1));
}

bool is_end(const Json& step) {
  const Json status = get(step, "status");
  return status == "completed" || status == "failed" || status == "cancelled";
}

// Entering a step: its side effects and its poll count.
void enter_step(Task& task) {
  const Json& step = current_step(task);
  task.polls_left = static_cast<int>(get(step, "polls", get(step, "advance_polls", 1)).get<long>());
  if (get(step, "page_pdf", false) == true && task.page_pdf.is_null() && task.page_pdf_path) {
    const std::string reported = get(step, "page_pdf_reported_path", *task.page_pdf_path).get<std::string>();
    if (write_page_pdf(*task.page_pdf_path)) task.page_pdf = Json{{"path", reported}, {"pages", 1}};
  }
  task.resent = false;
  task.last_incorrect = false;
}

void advance(Task& task) {
  if (task.step + 1 < task.script.size()) ++task.step;
  enter_step(task);
}

Json task_reply(Task& task) {
  const Json& step = current_step(task);
  Json result = Json::object();
  result["status"] = task.cancelled ? Json("cancelled") : get(step, "status", "running");
  result["task_ref"] =
      "zt_" + std::to_string(g_instance_index) + "_" + std::to_string(std::hash<std::string>{}(task.task_id) % 100000);
  result["run_ref"] = "zr_" + std::to_string(std::hash<std::string>{}(task.run_id) % 100000);
  if (get(step, "review", false) == true) result["review"] = true;
  if (step.contains("needs")) {
    Json needs = step.at("needs");
    for (auto& need : needs) {
      if (get(need, "phase") == "passcode") {
        Json hints = get(need, "hints", Json::object());
        hints["passcode_epoch"] = task.passcode_epoch;
        if (task.resent) hints["resent"] = true;
        if (task.last_incorrect) hints["last_answer_incorrect"] = true;
        need["hints"] = hints;
      } else if (task.last_incorrect) {
        Json hints = get(need, "hints", Json::object());
        hints["last_answer_incorrect"] = true;
        need["hints"] = hints;
      }
    }
    result["needs"] = needs;
  }
  for (const char* key : {"readback", "portal_case_number", "failure_code", "failure_form"}) {
    if (step.contains(key)) result[key] = step.at(key);
  }
  if (!task.page_pdf.is_null()) result["page_pdf"] = task.page_pdf;
  Json reply = {{"ok", true}, {"result", result}};
  if (is_end(step) || task.cancelled) {
    const Json identity = get(step, "server_identity", get(get(g_instance, "task"), "server_identity"));
    if (!identity.is_null()) reply["server_identity"] = identity;
  }
  return reply;
}

// What a step does before its reply is written: a crash, a hang, a pause.
void step_effects(const Json& step) {
  if (get(step, "crash", false) == true) {
    // keep_connection: a child keeps the connection open after the runtime is gone.
    if (get(step, "keep_connection", false) == true)
      start_browser(get(g_launch, "profile_root", "").get<std::string>(), t_connection);
    die(9, "crash");
  }
  sleep_ms(get(step, "delay_ms", 0).get<long>());
  if (get(step, "hang", false) == true) {
    log_event({{"event", "hang"}});
    hang_forever();
  }
}

Json error_reply(const std::string& code) { return Json{{"ok", false}, {"error", code}}; }

// One command; the reply and whether the process ends after writing it. Holds g_mutex.
std::pair<std::optional<std::string>, bool> handle(const Json& request, std::unique_lock<std::mutex>& lock) {
  const std::string command =
      get(request, "command", "").is_string() ? get(request, "command", "").get<std::string>() : "";
  const int nth = ++g_command_counts[command];
  const Json crash_on = get(g_instance, "crash_on");
  if (crash_on.is_object() && get(crash_on, "command") == command && get(crash_on, "nth", 1) == nth) die(9, "crash");

  if (command == "doctor") {
    const Json doctor = get(g_instance, "doctor", Json::object());
    const std::string mode = get(doctor, "mode", "ok");
    if (mode == "no_reply") return {std::string(), false};
    if (mode == "hang") {
      lock.unlock();
      hang_forever();
    }
    if (mode == "raw") return {get(doctor, "raw", "").get<std::string>(), false};
    return {Json{{"ok", get(doctor, "ok", true)},
                 {"host_contract_version", get(doctor, "version", "1.0")},
                 {"runtime", "zirvan-stand-in"}}
                .dump(),
            false};
  }
  if (command == "shutdown") {
    const std::string mode = get(get(g_instance, "shutdown", Json::object()), "mode", "exit");
    if (mode == "hang") {
      lock.unlock();
      hang_forever();
    }
    if (mode == "ignore") return {Json{{"ok", true}}.dump(), false};
    return {Json{{"ok", true}}.dump(), true};
  }

  const std::string task_id =
      get(request, "task_id", "").is_string() ? get(request, "task_id", "").get<std::string>() : "";
  if (command == "task_start") {
    if (task_id.empty() || !get(request, "run_id").is_string() || !request.contains("capsule") ||
        !get(request, "secrets").is_object() || !get(request, "credential_custody").is_string() ||
        !get(request, "after_fill").is_string() || !get(request, "show_browser").is_boolean()) {
      return {error_reply("invalid_task_start").dump(), false};
    }
    const Json& capsule = request.at("capsule");
    if (get(get(g_instance, "task", Json::object()), "check_capsule", true) == true) {
      const bool fits = capsule.is_object() && get(capsule, "task") == task_id &&
                        get(capsule, "iss") == get(g_launch, "expected_issuer") &&
                        get(capsule, "user_ref") == get(g_launch, "expected_user_ref") &&
                        get(capsule, "account_ref") == get(g_launch, "expected_account_ref");
      if (!fits) {
        log_event({{"event", "capsule_refused"}, {"task_id", task_id}});
        return {error_reply("capsule_mismatch").dump(), false};
      }
    }
    Task task;
    task.task_id = task_id;
    task.run_id = request.at("run_id").get<std::string>();
    task.script = get(get(g_instance, "task", Json::object()), "script", Json::array());
    const Json page_pdf = get(request, "page_pdf");
    if (page_pdf.is_object() && get(page_pdf, "path").is_string())
      task.page_pdf_path = page_pdf.at("path").get<std::string>();
    if (get(get(g_instance, "task", Json::object()), "browser", false) == true)
      start_browser(get(g_launch, "profile_root", "").get<std::string>());
    Json secret_keys = Json::array();
    for (const auto& [key, value] : request.at("secrets").items()) secret_keys.push_back(key);
    log_event({{"event", "task_start"},
               {"task_id", task_id},
               {"secret_keys", secret_keys},
               {"after_fill", request.at("after_fill")},
               {"show_browser", request.at("show_browser")},
               {"page_pdf", page_pdf}});
    auto& stored = g_tasks[task_id] = std::move(task);
    enter_step(stored);
    const Json step = current_step(stored);
    if (step.contains("raw")) return {step.at("raw").get<std::string>(), false};
    lock.unlock();
    step_effects(step);
    lock.lock();
    return {task_reply(g_tasks[task_id]).dump(), false};
  }

  auto found = g_tasks.find(task_id);
  if (found == g_tasks.end()) return {error_reply("unknown_task").dump(), false};
  Task& task = found->second;

  if (command == "task_cancel") {
    task.cancelled = true;
    log_event({{"event", "task_cancel"}, {"task_id", task_id}});
    return {task_reply(task).dump(), false};
  }
  if (command == "task_status") {
    const Json step = current_step(task);
    // A running step moves on after its polls; so does a waiting one that says "advance_polls"
    // (a task that ends while the shell waits for the representative).
    const bool moves = get(step, "status", "running") == "running" || step.contains("advance_polls");
    if (!task.cancelled && !is_end(step) && moves && --task.polls_left <= 0) advance(task);
    const Json now = current_step(task);
    log_event({{"event", "task_status"}, {"task_id", task_id}, {"status", get(now, "status")}});
    if (now.contains("raw")) return {now.at("raw").get<std::string>(), false};
    lock.unlock();
    step_effects(now);
    lock.lock();
    return {task_reply(task).dump(), false};
  }
  if (command == "task_resume") {
    const Json step = current_step(task);
    if (get(request, "action").is_string()) {
      const std::string action = request.at("action").get<std::string>();
      log_event({{"event", "task_resume"},
                 {"task_id", task_id},
                 {"action", action},
                 {"expected_passcode_epoch", get(request, "expected_passcode_epoch")}});
      if (action == "request_passcode_resend") {
        if (get(request, "expected_passcode_epoch") != task.passcode_epoch)
          return {error_reply("stale_passcode_epoch").dump(), false};
        ++task.passcode_epoch;
        task.resent = true;
        return {task_reply(task).dump(), false};
      }
      return {error_reply("unknown_action").dump(), false};
    }
    const Json secrets = get(request, "secrets");
    if (!secrets.is_object()) return {error_reply("invalid_task_resume").dump(), false};
    Json keys = Json::array();
    for (const auto& [key, value] : secrets.items()) keys.push_back(key);
    log_event({{"event", "task_resume"}, {"task_id", task_id}, {"secret_keys", keys}});
    // "accept": the answers this step takes; a wrong one keeps the step with last_answer_incorrect.
    const Json accept = get(step, "accept", Json::object());
    for (const auto& [key, value] : accept.items()) {
      if (get(secrets, key.c_str()) != value) {
        task.last_incorrect = true;
        return {task_reply(task).dump(), false};
      }
    }
    advance(task);
    const Json now = current_step(task);
    if (now.contains("raw")) return {now.at("raw").get<std::string>(), false};
    lock.unlock();
    step_effects(now);
    lock.lock();
    return {task_reply(task).dump(), false};
  }
  return {error_reply("unknown_command").dump(), false};
}

// Frames a reply as the scenario says: progress lines first, CRLF, blank lines after.
std::string frame(const std::string& reply) {
  const Json format = get(g_instance, "reply_format", Json::object());
  const std::string eol = get(format, "crlf", false) == true ? "\r\n" : "\n";
  std::string out;
  const long progress = get(format, "progress_lines", 0).get<long>();
  for (long i = 0; i < progress; ++i) out += Json{{"progress", i + 1}}.dump() + eol;
  out += reply + eol;
  const long blanks = get(format, "trailing_blank_lines", 0).get<long>();
  for (long i = 0; i < blanks; ++i) out += (i % 2 ? "  " : "") + eol;
  if (get(format, "non_json_last", false) == true) out += "done" + eol;
  return out;
}

void serve(int fd) {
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
  if (lf == std::string::npos) {
    ::close(fd);
    return;
  }
  line.resize(lf);
  const Json request = Json::parse(line, nullptr, false);
  std::unique_lock lock(g_mutex);
  std::optional<std::string> reply;
  bool exit_after = false;
  const std::string request_id =
      get(request, "request_id", "").is_string() ? get(request, "request_id", "").get<std::string>() : "";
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
  const std::string framed = reply && !reply->empty() ? frame(*reply) : std::string();
  if (lock.owns_lock()) lock.unlock();
  if (!framed.empty()) write_all(fd, framed);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
  if (exit_after) {
    std::lock_guard relock(g_mutex);
    log_event({{"event", "exit"}, {"code", 0}});
    ::_exit(0);
  }
}

int browser_main() {
  // The fake browser: sleeps until it is killed.
  hang_forever();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 1 && std::string(argv[0]) == "zirvan-standin-browser") return browser_main();
  ::signal(SIGPIPE, SIG_IGN);

  Json scenario = Json::object();
  if (const char* path = std::getenv("ZIRVAN_STANDIN_SCENARIO"); path && *path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    scenario = Json::parse(text, nullptr, false);
    if (scenario.is_discarded()) scenario = Json::object();
  }
  if (const char* events = std::getenv("ZIRVAN_STANDIN_EVENTS"); events && *events) g_event_log = events;
  else if (scenario.contains("event_log") && scenario.at("event_log").is_string())
    g_event_log = scenario.at("event_log").get<std::string>();

  std::unique_lock lock(g_mutex);
  g_instance = claim_instance(scenario);

  // The launch document: all of standard input.
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  g_launch = Json::parse(input, nullptr, false);
  std::error_code ec;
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
  sleep_ms(get(ready, "delay_ms", 0).get<long>());
  log_event({{"event", "ready"}, {"mode", mode}, {"port", port}});
  if (mode == "exit") {
    lock.unlock();
    return 5;
  }
  if (mode == "none") {
    lock.unlock();
    hang_forever();
  }
  if (mode == "blank_first") write_stdout("\n  \r\n");
  if (mode == "log_first") write_stdout("zirvan runtime starting\n");
  if (mode == "invalid_utf8") write_stdout("\xFF\xFE\n");
  if (mode == "raw") {
    // The line as given, with "{port}" replaced by the real port.
    std::string line = get(ready, "line", "").get<std::string>();
    if (const auto at = line.find("{port}"); at != std::string::npos) line.replace(at, 6, std::to_string(port));
    write_stdout(line + "\n");
  } else if (mode != "invalid_utf8") {
    write_stdout(record + "\n");
  }
  const long noise = get(g_instance, "noise_after_ready", 0).get<long>();
  if (get(g_instance, "listen", true) == false) {
    // Ready, but refusing every connection.
    ::close(g_listen_fd.exchange(-1));
    g_listening = false;
    log_event({{"event", "not_listening"}});
  }
  lock.unlock();
  if (noise > 0) {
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
      sleep_ms(10);
      continue;
    }
    std::thread(serve, client).detach();
  }
}
