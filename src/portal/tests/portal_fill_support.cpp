#include "portal_fill_support.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "quillet/support/http_client.hpp"
#include "quillet/zirvan/process.hpp"

namespace quillet::portal::testing {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Gives the run the test's own Downloads folder. There is no home folder, so nothing can fall back
// to the real one of whoever runs the tests.
class FakeFolders : public save_folder::KnownFolders {
 public:
  explicit FakeFolders(fs::path downloads) : m_downloads(std::move(downloads)) {}
  Result<fs::path> downloads() const override { return m_downloads; }
  std::optional<fs::path> home() const override { return std::nullopt; }

 private:
  fs::path m_downloads;
};

std::shared_ptr<support::HttpClient> loopback_client() {
  support::HttpClientSettings settings;
  settings.allow_loopback_http = true;
  auto client = support::HttpClient::create(settings);
  if (!client) throw std::runtime_error("HTTP client: " + client.error().text);
  return *client;
}

// Where a request of the run went, by its path.
std::string request_label(const std::string& path) {
  // The size is compared first, since the unsigned subtraction would wrap around for a path
  // shorter than the tail.
  const auto ends_with = [&](std::string_view tail) {
    return path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
  };
  // Paths with ids in them are matched by their end, the fixed ones as a whole.
  if (ends_with("/web-payload")) return "payload";
  if (path == "/zirvan/v1/tasks") return "issue";
  if (path == "/zirvan/v1/task-results") return "task-result";
  if (ends_with("/portal-credentials/release")) return "release";
  if (ends_with("/web-result")) return "web-result";
  // An unknown path is returned as it is, so an unexpected request shows up in the list instead of
  // vanishing.
  return path;
}

// Signal 0 only asks whether the process exists. Of the errors, only ESRCH means it is gone; a
// refusal for lack of permission means it is still there.
bool process_gone(int pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  // A zombie nobody has reaped yet has ended too.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The process name stands in brackets and may itself hold a bracket, so the last one is searched
  // for. The state letter follows after one space: in "42 (a) b) Z 1" it is the Z.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace

// Holds the Node process, both ends of its pipes and the bytes read from it but not yet used.
struct StandInServices::Impl {
  zirvan::ChildProcess child;
  zirvan::UniqueFd in;
  zirvan::UniqueFd out;
  std::string buffer;
  std::shared_ptr<support::HttpClient> http = loopback_client();

  explicit Impl(zirvan::ChildProcess process) : child(std::move(process)) {
    in = child.take_stdin();
    out = child.take_stdout();
  }

  // Returns one line without its line feed. The limit covers the whole call, not each read, and
  // bytes after the line feed stay in the buffer for the next call.
  std::string read_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto lf = buffer.find('\n'); lf != std::string::npos) {
        std::string line = buffer.substr(0, lf);
        buffer.erase(0, lf + 1);
        return line;
      }
      // Worked out anew in each round, so output that arrives in small pieces cannot stretch the
      // limit.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) throw std::runtime_error("the stand-in services did not answer");
      pollfd p{out.get(), POLLIN, 0};
      // A timeout or an interrupted poll goes round again, and the check of the time left ends the
      // loop.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(out.get(), chunk, sizeof chunk);
      // Zero bytes means that the process closed its output, so no further line can come.
      if (n <= 0) throw std::runtime_error("the stand-in services ended");
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  void write_line(const std::string& line) {
    const std::string framed = line + "\n";
    // A partly written line counts as a failure too, because the services could not read it as a
    // request.
    if (::write(in.get(), framed.data(), framed.size()) != static_cast<ssize_t>(framed.size())) {
      throw std::runtime_error("the stand-in services took no request");
    }
  }
};

// Started by the first call and shared by all tests of the process. If the constructor throws, the
// next call tries again, as for any static local.
StandInServices& StandInServices::instance() {
  static StandInServices services;
  return services;
}

// SIGPIPE is ignored before anything is written, so a write to a process that has ended returns an
// error instead of killing the tests. The first line the process prints is its info, with the
// addresses and tokens used later, and reading it also waits until the services are up.
StandInServices::StandInServices() {
  zirvan::ignore_sigpipe();
  zirvan::SpawnOptions options;
  options.executable = QUILLET_NODE;
  options.arguments = {PORTAL_SERVICES_FIXTURE};
  auto child = zirvan::ChildProcess::spawn(options);
  if (!child) throw std::runtime_error("node: " + child.error().text);
  m_impl = std::make_unique<Impl>(std::move(*child));
  m_info = json::parse(m_impl->read_line(60s));
}

StandInServices::~StandInServices() {
  // The end of its input stops the services, which remove their data folder.
  m_impl->in.reset();
  // Waiting here lets the services finish their clean-up before the test process goes on to exit.
  m_impl->child.wait();
}

// Sends one line and reads one back. Only the order ties a reply to its request, so two calls must
// not overlap.
json StandInServices::new_case(const char* step) {
  m_impl->write_line(json{{"case", step}}.dump());
  json reply = json::parse(m_impl->read_line(30s));
  if (reply.contains("error")) throw std::runtime_error(reply["error"].get<std::string>());
  return reply;
}

// Makes the client's asynchronous call a blocking one. A missing reply or a status of 300 and
// above throws, so a test cannot go on with a setup step that failed.
json StandInServices::control(const std::string& method, const std::string& path, const std::optional<json>& body) {
  support::HttpRequest request;
  request.method = method;
  request.url = m_info["control"].get<std::string>() + path;
  if (body) {
    const std::string text = body->dump();
    request.headers.emplace_back("Content-Type", "application/json");
    request.body.assign(text.begin(), text.end());
  }
  // The promise is shared because it cannot be copied, while the callback holding it may be.
  auto promise = std::make_shared<std::promise<support::CollectedResponse>>();
  auto future = promise->get_future();
  m_impl->http->start(std::move(request), 64 * 1024 * 1024, nullptr,
                      [promise](support::CollectedResponse reply) { promise->set_value(std::move(reply)); });
  support::CollectedResponse reply = future.get();
  if (!reply.head_arrived || reply.status >= 300)
    throw std::runtime_error("control " + method + " " + path + " failed");
  // An empty body gives null, as parsing an empty text would throw.
  if (reply.body.empty()) return nullptr;
  return json::parse(std::string(reply.body.begin(), reply.body.end()));
}

// The scenario and event paths are set in the environment of the whole process, so a second world
// would take them over from the first. The default scenario has a single instance with no
// settings.
FillWorld::FillWorld()
    : m_downloads(m_dir.path() / "Downloads"),
      m_runs_dir(m_dir.path() / "data" / runs_dir_name),
      m_scenario(m_dir.path() / "scenario.json"),
      m_events(m_dir.path() / "events.jsonl"),
      m_folder(m_dir.path() / "save-folder.json", std::nullopt) {
  fs::create_directories(m_downloads);
  ::setenv("ZIRVAN_STANDIN_SCENARIO", m_scenario.c_str(), 1);
  ::setenv("ZIRVAN_STANDIN_EVENTS", m_events.c_str(), 1);
  scenario(json::array({json::object()}));

  const json& info = StandInServices::instance().info();
  auto config = std::make_shared<PortalConfig>();
  config->tovane_base_url = info["tovane"].get<std::string>();
  config->account_base_url = info["accountd"].get<std::string>();
  config->runtime_path = fs::path(ZIRVAN_STANDIN_RUNTIME);
  config->runs_dir = m_runs_dir;
  config->expected_issuer = config->account_base_url;
  m_registry = std::make_shared<PortalRegistry>(std::move(config), loopback_client());

  RunSettings& settings = m_registry->run_settings;
  settings.blocking_pool = &m_rt.blocking_pool();
  // With these short limits and the quick status poll, a test that has to wait one out takes
  // seconds.
  settings.runtime_limits.ready_timeout = 3s;
  settings.runtime_limits.shutdown_request_timeout = 3s;
  settings.runtime_limits.shutdown_exit_timeout = 3s;
  settings.status_poll = 25ms;
  settings.error_lines = [this](std::string_view line) {
    std::lock_guard lock(m_mutex);
    m_errors.emplace_back(line);
  };
  // The phase is turned into text before the lock is taken, which keeps the lock short. The lock
  // is needed because finish reads the list on the test's thread while the run adds to it.
  m_registry->phase_observer = [this](const PortalPhase& phase) {
    const std::string view = portal_status_json(PortalStatus{phase, std::nullopt}).dump();
    std::lock_guard lock(m_mutex);
    m_phases.push_back(view);
  };
}

FillWorld::~FillWorld() {
  {
    m_registry->runs.locked([](Runs& runs) { runs.clear(); });  // closes the answer channels of runs still waiting
  }
  // The join comes after the runs are cleared, since a run still waiting for an answer would not
  // end. It also has to happen in this body: the mutex and the recorded lists are declared after
  // m_rt and so are destroyed before it, while the callbacks use them.
  m_rt.join();
}

void FillWorld::scenario(const json& instances) {
  std::ofstream(m_scenario) << json{{"instances", instances}}.dump();
  std::error_code ec;
  // The claims file and the events belong to the scenario before, so both go. A missing file is no
  // error, as on the first call from the constructor.
  fs::remove(fs::path(m_scenario.string() + ".claims"), ec);
  fs::remove(m_events, ec);
}

// The order matters: the case comes first because the faults need its ids, old faults are dropped
// before new ones are queued, and the request log is emptied last before the run starts.
std::string FillWorld::start(const char* step, const StartOptions& options, const std::vector<json>& faults,
                             const std::optional<std::string>& zirvan_token) {
  StandInServices& services = StandInServices::instance();
  const json created = services.new_case(step);
  m_application_id = created["application_id"].get<std::string>();
  m_task_id = created["task_id"].get<std::string>();
  services.control("DELETE", "/faults");
  for (json fault : faults) {
    std::string path = fault["path"].get<std::string>();
    // Puts the ids in place of the marks: with the application id 17, "/a/{app}/b" becomes
    // "/a/17/b". The inner loop replaces repeated marks too, and it ends because an id does not
    // contain the mark.
    for (auto [mark, value] : {std::pair<std::string, std::string>{"{app}", m_application_id}, {"{task}", m_task_id}}) {
      for (auto at = path.find(mark); at != std::string::npos; at = path.find(mark))
        path.replace(at, mark.size(), value);
    }
    fault["path"] = path;
    services.control("POST", "/faults", fault);
  }
  services.control("DELETE", "/requests");
  const json& info = services.info();
  Tokens tokens{info["tovane_token"].get<std::string>(),
                zirvan_token.value_or(info["zirvan_token"].get<std::string>())};
  FakeFolders folders(m_downloads);
  auto handle = portal_start(*m_registry, m_folder, folders, m_application_id, m_task_id, std::move(tokens), options,
                             m_rt.executor());
  if (!handle) throw std::runtime_error("portal_start: " + handle.error().text);
  return *handle;
}

// A step's answers go out once its phase is the latest one. The run has 45 seconds in all, and
// running out of them is reported as a test failure with a null result.
nlohmann::ordered_json FillWorld::finish(const std::string& handle, const std::vector<AnswerStep>& steps) {
  std::size_t next = 0;
  std::size_t fired_at = 0;
  const auto deadline = std::chrono::steady_clock::now() + 45s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto status = portal_status(*m_registry, handle, std::nullopt);
    if (!status) throw std::runtime_error("portal_status: " + status.error().text);
    const std::string state = (*status)["state"].get<std::string>();
    const std::vector<std::string> seen = phases();
    // A later step also needs the list to have grown since the last answers, so one phase cannot
    // set off two steps. If the list is X, Y when a step for Y fires, a second step for Y waits
    // for something like X, Y, X, Y.
    if (next < steps.size() && !seen.empty() && seen.back() == steps[next].when &&
        (next == 0 || seen.size() > fired_at)) {
      for (const Answer& answer : steps[next].answers) {
        auto sent = portal_answer(*m_registry, handle, answer);
        if (!sent) throw std::runtime_error("portal_answer: " + sent.error().text);
      }
      fired_at = seen.size();
      ++next;
    }
    if (state == "done" || state == "mismatch" || state == "failed" || state == "cancelled" ||
        state == "create_unconfirmed" || state == "create_needs_confirmation") {
      // A run that ends early still returns its status, but the steps it never reached are
      // reported.
      EXPECT_EQ(next, steps.size()) << "answers left unsent";
      return std::move(*status);
    }
    std::this_thread::sleep_for(2ms);
  }
  ADD_FAILURE() << "the run did not end";
  return nlohmann::ordered_json();
}

std::vector<std::string> FillWorld::phase_views() const {
  std::lock_guard lock(m_mutex);
  return m_phases;
}

// Only repeats in a row are merged: a, a, b, a gives a, b, a. The step logic in finish counts on
// this when it compares list lengths.
std::vector<std::string> FillWorld::phases() const {
  std::vector<std::string> names;
  for (const std::string& view : phase_views()) {
    std::string name = json::parse(view)["state"].get<std::string>();
    if (names.empty() || names.back() != name) names.push_back(std::move(name));
  }
  return names;
}

std::vector<json> FillWorld::request_log() const {
  json log = StandInServices::instance().control("GET", "/requests");
  return log["requests"].get<std::vector<json>>();
}

std::vector<std::string> FillWorld::requests() const {
  std::vector<std::string> labels;
  for (const json& entry : request_log()) labels.push_back(request_label(entry["path"].get<std::string>()));
  return labels;
}

// A file that does not exist yet gives an empty list, so a run that never launched a runtime has
// no events.
std::vector<json> FillWorld::event_log() const {
  std::vector<json> events;
  std::ifstream file(m_events);
  for (std::string line; std::getline(file, line);) {
    if (!line.empty()) events.push_back(json::parse(line));
  }
  return events;
}

std::vector<std::string> FillWorld::events() const {
  std::vector<std::string> names;
  for (const json& event : event_log()) {
    const std::string name = event["event"].get<std::string>();
    // Only these names are kept, so events whose number depends on timing, such as status polls,
    // do not disturb a comparison.
    if (name == "launch" || name == "task_start" || name == "task_resume" || name == "task_cancel" || name == "crash" ||
        name == "exit") {
      names.push_back(name);
    }
  }
  return names;
}

std::vector<std::string> FillWorld::error_lines() const {
  std::lock_guard lock(m_mutex);
  return m_errors;
}

// Looks once and does not wait, so it belongs after the end of the run. A missing runs folder is
// as good as an empty one.
void FillWorld::expect_nothing_left() const {
  std::error_code ec;
  if (fs::exists(m_runs_dir, ec)) {
    EXPECT_TRUE(fs::is_empty(m_runs_dir, ec)) << "a run folder is left";
  }
  for (const json& event : event_log()) {
    for (const char* key : {"pid", "browser_pid"}) {
      if (event.contains(key) && (event["event"] == "launch" || event["event"] == "browser_started")) {
        const int pid = event[key].get<int>();
        // The browser event is used for its browser process only; the runtime's own id is taken
        // from the launch event.
        if (std::string(key) == "pid" && event["event"] == "browser_started") continue;
        EXPECT_TRUE(process_gone(pid)) << "process " << pid << " (" << event["event"] << ") is left";
      }
    }
  }
}

// Makes texts from different runs comparable. For example, "rcpt_0a1f 2026-12-01 zt_3_12 zr_4"
// becomes "RCPT DAY ZT ZR". Only the date part of a timestamp is replaced, so its time stays
// visible.
std::string FillWorld::normalised(const std::string& text) {
  static const std::regex receipt("rcpt_[0-9a-f]+");
  static const std::regex day("\\d{4}-\\d{2}-\\d{2}");
  static const std::regex task_ref("zt_\\d+_\\d+");
  static const std::regex run_ref("zr_\\d+");
  std::string out = std::regex_replace(text, receipt, "RCPT");
  out = std::regex_replace(out, day, "DAY");
  out = std::regex_replace(out, task_ref, "ZT");
  return std::regex_replace(out, run_ref, "ZR");
}

}  // namespace quillet::portal::testing
