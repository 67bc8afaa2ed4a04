// The client against the stand-in runtime (a real process speaking the protocol), driven by
// scenario files.
#include "quillet/zirvan/async_client.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "quillet/support/runtime.hpp"
#include "quillet/testing/files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillet::zirvan;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Signal 0 delivers nothing and only asks whether the pid exists. ESRCH is the one errno taken as
// gone, so EPERM still counts as a live process, and so does a zombie: true for a child process
// also means it was reaped. The pid > 0 guard matters because kill() treats 0 and negative numbers
// as process groups.
bool process_gone(int pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// Polls every 20 ms. The extra call after the deadline catches a condition that came true during
// the last sleep.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

class RuntimeTest : public ::testing::Test {
 protected:
  // Both paths go into this process's environment, so they have to be set before a launch. The
  // single empty instance is the scenario for tests that never call scenario() themselves.
  void SetUp() override {
    m_scenario = m_dir.path() / "scenario.json";
    m_events = m_dir.path() / "events.jsonl";
    ::setenv("ZIRVAN_STANDIN_SCENARIO", m_scenario.c_str(), 1);
    ::setenv("ZIRVAN_STANDIN_EVENTS", m_events.c_str(), 1);
    scenario(Json::array({Json::object()}));
  }

  // The temporary stream is destroyed at the end of its statement, so the file is written and
  // closed before anything else happens. Launches use up the listed instances in order; removing
  // the claims file along with the rewrite makes the next launch start again at the first one.
  void scenario(const Json& instances) {
    std::ofstream(m_scenario) << Json{{"instances", instances}}.dump();
    fs::remove(fs::path(m_scenario.string() + ".claims"));
  }

  // Every call makes a fresh run folder (run1, run2 and so on) with its state and profile folders
  // already in place. The token is 43 times the letter T, a text that a test can search for in the
  // log.
  LaunchRequest request() {
    const fs::path run = m_dir.path() / "portal-runs" / ("run" + std::to_string(++m_runs));
    fs::create_directories(run / "state");
    fs::create_directories(run / "profile");
    LaunchRequest r;
    r.runtime_path = ZIRVAN_STANDIN_RUNTIME;
    r.run_folder = run;
    r.state_folder = run / "state";
    r.profile_folder = run / "profile";
    r.run_token = std::string(43, 'T');
    r.expected_issuer = "http://127.0.0.1:48701";
    r.expected_user_ref = "user_1";
    r.expected_account_ref = "acct_1";
    return r;
  }

  // The cleanup callback only records the folder and deletes nothing, so tests can check which
  // folders were handed over and how often. It may run on a thread of m_runtime while the test
  // thread reads the list, hence the lock.
  RuntimeEnvironment environment(RuntimeLimits limits = {}) {
    RuntimeEnvironment e;
    e.executor = m_runtime.executor();
    e.blocking_pool = &m_runtime.blocking_pool();
    e.limits = limits;
    e.cleanup = [this](const fs::path& folder) {
      std::lock_guard lock(m_mutex);
      m_cleaned.push_back(folder);
    };
    return e;
  }

  // The optional gives the future a result type that can be default-constructed, even where T
  // itself cannot be.
  template <class T>
  static asio::awaitable<std::optional<T>> wrapped(asio::awaitable<T> work) {
    co_return co_await std::move(work);
  }
  // There is no std::optional<void>, so work without a result reports a bool in its place.
  static asio::awaitable<bool> wrapped(asio::awaitable<void> work) {
    co_await std::move(work);
    co_return true;
  }

  // Runs `work` on the runtime and waits for it (the whole test fails if it hangs).
  template <class T>
  T run(asio::awaitable<T> work, std::chrono::seconds limit = 40s) {
    // The coroutine runs on the runtime's threads while the test thread blocks here. An exception
    // thrown inside it comes out of future.get() below.
    auto future = asio::co_spawn(m_runtime.executor(), wrapped(std::move(work)), asio::use_future);
    if (future.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "timed out";
      // There is no T to return at this point, and the coroutine may still be using the fixture,
      // so the process ends instead of unwinding into the destructors.
      std::abort();
    }
    if constexpr (std::is_void_v<T>) {
      future.get();
    } else {
      return std::move(*future.get());
    }
  }

  // run() blocks within the same full expression, so the temporary request and environment outlive
  // the coroutine that uses them. A null answers pointer launches without watching for a cancel.
  tl::expected<RuntimeClient, LaunchError> launch(RuntimeLimits limits = {}, AnswerWatch* answers = nullptr) {
    return run(launch_runtime(request(), environment(limits), answers));
  }

  // Reads the log afresh on each call, so the result is what has been written up to now. An empty
  // name selects every event, and a log that does not exist yet gives an empty list. Each line has
  // to be complete JSON, or parse() throws.
  std::vector<Json> events(const std::string& name = {}) {
    std::vector<Json> out;
    std::ifstream in(m_events);
    std::string line;
    while (std::getline(in, line)) {
      auto e = Json::parse(line);
      if (name.empty() || e["event"] == name) out.push_back(e);
    }
    return out;
  }

  // One pid per launch event, in log order. Tests that launch several times remove the log in
  // between if they rely on index 0.
  std::vector<int> launched_pids() {
    std::vector<int> pids;
    for (const auto& e : events("launch")) pids.push_back(e["pid"].get<int>());
    return pids;
  }

  // Returns a copy made under the lock, so the caller can look through it while callbacks go on.
  std::vector<fs::path> cleaned() {
    std::lock_guard lock(m_mutex);
    return m_cleaned;
  }

  quillet::testing::TempDir m_dir;
  fs::path m_scenario;
  fs::path m_events;
  int m_runs = 0;
  std::mutex m_mutex;
  std::vector<fs::path> m_cleaned;
  // Declared last and therefore destroyed first: its threads may still call the cleanup callback,
  // which needs m_mutex and m_cleaned.
  quillet::support::Runtime m_runtime{2, 2};
};

// Each record gets a process of its own, and that process must be gone at the end either way:
// after an accepted record through shutdown_runtime, after a refused one through the launch
// itself.
TEST_F(RuntimeTest, ReadyRecordsAcceptedOrRefused) {
  struct Case {
    const char* name;
    Json ready;
    bool accepted;
  };
  const std::string good = R"({"schema":"zirvan-local-runtime-ready-v1","ok":true,"runtime":"ready","port":{port}})";
  // Blank lines before the record are skipped, but any other text in front of it is a refusal. The
  // ports 0 and 65536 lie just outside the valid range of 1 to 65535. A trailing carriage return
  // is plain JSON white space and does no harm.
  const Case cases[] = {
      {"ok", {{"mode", "ok"}}, true},
      {"blank line first", {{"mode", "blank_first"}}, true},
      {"delayed", {{"mode", "ok"}, {"delay_ms", 300}}, true},
      {"log line first", {{"mode", "log_first"}}, false},
      {"extra key",
       {{"mode", "raw"},
        {"line", R"({"schema":"zirvan-local-runtime-ready-v1","ok":true,"runtime":"ready","port":{port},"x":1})"}},
       false},
      {"ok false",
       {{"mode", "raw"},
        {"line", R"({"schema":"zirvan-local-runtime-ready-v1","ok":false,"runtime":"ready","port":{port}})"}},
       false},
      {"starting",
       {{"mode", "raw"},
        {"line", R"({"schema":"zirvan-local-runtime-ready-v1","ok":true,"runtime":"starting","port":{port}})"}},
       false},
      {"other schema",
       {{"mode", "raw"}, {"line", R"({"schema":"zirvan-ready","ok":true,"runtime":"ready","port":{port}})"}},
       false},
      {"port 0",
       {{"mode", "raw"},
        {"line", R"({"schema":"zirvan-local-runtime-ready-v1","ok":true,"runtime":"ready","port":0})"}},
       false},
      {"port 65536",
       {{"mode", "raw"},
        {"line", R"({"schema":"zirvan-local-runtime-ready-v1","ok":true,"runtime":"ready","port":65536})"}},
       false},
      {"CRLF", {{"mode", "raw"}, {"line", good + "\r"}}, true},
      {"not UTF-8", {{"mode", "invalid_utf8"}}, false},
      {"exits before ready", {{"mode", "exit"}}, false},
  };
  for (const auto& c : cases) {
    scenario(Json::array({Json{{"ready", c.ready}}}));
    // Without this the log would still hold the earlier cases' launches and the pid count below
    // would not be 1. Removing a file that does not exist is not an error, which covers the first
    // round.
    fs::remove(m_events);
    auto client = launch();
    EXPECT_EQ(client.has_value(), c.accepted) << c.name;
    const auto pids = launched_pids();
    ASSERT_EQ(pids.size(), 1u) << c.name;
    if (client) {
      EXPECT_GT(client->port(), 0) << c.name;
      run(shutdown_runtime(std::move(*client)));
    } else {
      EXPECT_EQ(client.error(), LaunchError::not_ready) << c.name;
    }
    // Checked at once and without polling: launch_runtime may not return its error before the
    // process has been ended and reaped.
    EXPECT_TRUE(process_gone(pids[0])) << c.name << ": the process is left";
  }
}

// The lower bound shows that the launch waited out the whole ready_timeout of 400 ms; the upper
// one leaves room for ending the process but not for a longer default wait.
TEST_F(RuntimeTest, NoReadyRecordInTimeTerminatesTheProcess) {
  scenario(Json::array({Json{{"ready", {{"mode", "none"}}}}}));
  RuntimeLimits limits;
  limits.ready_timeout = 400ms;
  const auto start = Clock::now();
  auto client = launch(limits);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error(), LaunchError::not_ready);
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(process_gone(launched_pids().at(0)));
}

// Both cases must give not_started, which is kept apart from not_ready, the error for a process
// that ran but sent no acceptable record.
TEST_F(RuntimeTest, MissingOrRelativeExecutableIsNotStarted) {
  auto r = request();
  r.runtime_path = m_dir.path() / "no-such-runtime";
  auto missing = run(launch_runtime(r, environment()));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), LaunchError::not_started);
  auto relative = request();
  // A bare name instead of an absolute path.
  relative.runtime_path = "zirvan-runtime";
  auto by_name = run(launch_runtime(relative, environment()));
  ASSERT_FALSE(by_name.has_value());
  EXPECT_EQ(by_name.error(), LaunchError::not_started);
}

TEST_F(RuntimeTest, LaunchDocumentReachesTheRuntimeWithoutTheTokenInItsLog) {
  auto client = launch();
  ASSERT_TRUE(client.has_value());
  const auto launch_events = events("launch");
  ASSERT_EQ(launch_events.size(), 1u);
  const auto& doc = launch_events[0]["document"];
  EXPECT_EQ(doc["expected_issuer"], "http://127.0.0.1:48701");
  EXPECT_EQ(doc["expected_user_ref"], "user_1");
  EXPECT_EQ(doc["expected_account_ref"], "acct_1");
  EXPECT_EQ(fs::path(doc["state_root"].get<std::string>()), client->run_folder() / "state");
  EXPECT_EQ(fs::path(launch_events[0]["cwd"].get<std::string>()), client->run_folder());
  EXPECT_TRUE(events("launch_refused").empty());
  // Searches the raw text of the whole log, not single fields, for the token that request() put
  // into the launch.
  EXPECT_EQ(quillet::testing::read_text(m_events).find(std::string(43, 'T')), std::string::npos);
  run(shutdown_runtime(std::move(*client)));
}

// Keeps two failures apart: rejected means that a readable reply named another major version or
// was not ok, no_reply that nothing usable came back. 10.0 would slip through a check that only
// looked for a leading 1. In the raw case the first line would be accepted, but the last line,
// bye, decides and is not JSON.
TEST_F(RuntimeTest, ContractVersions) {
  struct Case {
    Json doctor;
    ContractCheck expected;
  };
  const Case cases[] = {
      {{{"version", "1.0"}}, ContractCheck::accepted},
      {{{"version", "1.4.2"}}, ContractCheck::accepted},
      {{{"version", "2.0"}}, ContractCheck::rejected},
      {{{"version", "10.0"}}, ContractCheck::rejected},
      {{{"ok", false}, {"version", "1.0"}}, ContractCheck::rejected},
      {{{"mode", "no_reply"}}, ContractCheck::no_reply},
      {{{"mode", "raw"}, {"raw", "{\"ok\":true,\"host_contract_version\":\"1\"}\nbye"}}, ContractCheck::no_reply},
  };
  for (const auto& c : cases) {
    scenario(Json::array({Json{{"doctor", c.doctor}}}));
    auto client = launch();
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(run(check_runtime_contract(*client)), c.expected) << c.doctor.dump();
    run(shutdown_runtime(std::move(*client)));
  }
}

TEST_F(RuntimeTest, ReplyFramingAndNewRequestIds) {
  // The client has to find the reply behind three progress lines, with CRLF line ends and two
  // blank lines after it.
  scenario(Json::array({Json{{"reply_format", {{"progress_lines", 3}, {"crlf", true}, {"trailing_blank_lines", 2}}}}}));
  auto client = launch();
  ASSERT_TRUE(client.has_value());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run(check_runtime_contract(*client)), ContractCheck::accepted);
  const auto requests = events("request");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0]["request_id"], requests[1]["request_id"]);
  EXPECT_NE(requests[1]["request_id"], requests[2]["request_id"]);
  EXPECT_TRUE(events("request_id_refused").empty());
  EXPECT_TRUE(events("token_refused").empty());
  run(shutdown_runtime(std::move(*client)));

  // The new scenario applies to the next launch. A last line that is not JSON leaves no reply,
  // whatever came before it.
  scenario(Json::array({Json{{"reply_format", {{"non_json_last", true}}}}}));
  auto second = launch();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(run(check_runtime_contract(*second)), ContractCheck::no_reply);
  run(shutdown_runtime(std::move(*second)));
}

// The limit applies to the serialised object with its id and token, not just to the caller's
// command.
TEST_F(RuntimeTest, RequestSizeBoundary) {
  auto client = launch();
  ASSERT_TRUE(client.has_value());
  // The request object's text without padding, with an id and token of the real lengths.
  const nlohmann::json bare = {{"command", "doctor"}, {"pad", ""}};
  // Each x in the padding adds exactly one byte to the text, so limit - base of them bring it to
  // exactly 8,388,608 bytes and one more goes over. This holds only while the sample id (24
  // characters) and token (43) are as long as the ones really sent.
  const auto base = request_object("quillet-0123456789abcdef", std::string(43, 'T'), bare)->dump().size();
  const std::size_t limit = RuntimeLimits{}.max_request_bytes;
  ASSERT_EQ(limit, 8u * 1024 * 1024);
  const nlohmann::json exact = {{"command", "doctor"}, {"pad", std::string(limit - base, 'x')}};
  const nlohmann::json over = {{"command", "doctor"}, {"pad", std::string(limit - base + 1, 'x')}};
  EXPECT_TRUE(run(send_runtime_request(*client, exact)).has_value());
  EXPECT_FALSE(run(send_runtime_request(*client, over)).has_value());
  const auto requests = events("request");
  // Only the request of exactly the limit arrived; the one a byte longer was refused before it
  // reached the runtime.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["bytes"], limit);
  // A command that is neither an object nor null cannot carry an id and token, so request_object
  // refuses it.
  EXPECT_FALSE(run(send_runtime_request(*client, nlohmann::json::array())).has_value());
  run(shutdown_runtime(std::move(*client)));
}

// Apart from its size this reply would pass the contract check. The 5000 padding characters alone
// exceed the cap of 4096 bytes, so the cap is what turns it into no_reply.
TEST_F(RuntimeTest, ReplyOverTheCapIsNoReply) {
  scenario(Json::array(
      {Json{{"doctor",
             {{"mode", "raw"},
              {"raw", "{\"ok\":true,\"host_contract_version\":\"1\",\"pad\":\"" + std::string(5000, 'p') + "\"}"}}}}}));
  RuntimeLimits limits;
  limits.max_reply_bytes = 4096;
  auto client = launch(limits);
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(run(check_runtime_contract(*client)), ContractCheck::no_reply);
  run(shutdown_runtime(std::move(*client)));
}

TEST_F(RuntimeTest, RuntimeGoneWhileAReplyIsPendingIsNoReply) {
  // The runtime dies in the middle of task_start while a child of its own keeps the connection open.
  scenario(Json::array({Json{
      {"task",
       {{"check_capsule", false}, {"script", Json::array({Json{{"crash", true}, {"keep_connection", true}}})}}}}}));
  auto client = launch();
  ASSERT_TRUE(client.has_value());
  TaskStart start;
  start.task_id = "t1";
  start.run_id = "r1";
  start.credential_custody = "host_supplied_only";
  start.after_fill = "review";
  const auto began = Clock::now();
  // The connection stays open because the child holds it, so waiting for end of file would hang.
  // The call can only end in time by noticing that the process itself has exited.
  EXPECT_FALSE(run(send_runtime_command(*client, RuntimeCommand{start})).has_value());
  EXPECT_LT(Clock::now() - began, 5s);
  EXPECT_TRUE(client->exited());
  // The child outlives the runtime that started it, and nothing else in the test ends it. Its pid
  // is taken from the log so that it can be killed here.
  const auto browsers = events("browser_started");
  ASSERT_EQ(browsers.size(), 1u);
  ::kill(browsers[0]["browser_pid"].get<int>(), SIGKILL);
  run(shutdown_runtime(std::move(*client)));
}

// Answers for the watch tests: a kind per answer.
enum class Kind { code, cancel };

// The start is answered after 800 ms and the cancel arrives after about 200 ms, so the task_cancel
// has to go out while the start is still pending. The caller then gets the reply to the start, now
// with the status cancelled, and not the reply to the cancel.
TEST_F(RuntimeTest, CancelDuringTaskStartSendsOneTaskCancelAndKeepsTheStartReply) {
  scenario(Json::array(
      {Json{{"task",
             {{"check_capsule", false}, {"script", Json::array({Json{{"status", "running"}, {"delay_ms", 800}}})}}}}}));
  auto client = launch();
  ASSERT_TRUE(client.has_value());
  auto [tx, rx] = channel<Kind>();
  bool cancel_requested = false;
  // The predicate picks out the answers that mean cancel. The watch sets cancel_requested through
  // a reference, so the flag has to outlive it.
  ChannelAnswerWatch watch(rx, cancel_requested, [](Kind k) { return k == Kind::cancel; });
  // The thread gets its own copy of the sender. The test's tx stays alive, so the channel does not
  // close when the thread ends.
  std::thread sender([tx = tx] {
    std::this_thread::sleep_for(200ms);
    tx.send(Kind::code);
    tx.send(Kind::cancel);
  });
  TaskStart start;
  start.task_id = "t1";
  start.run_id = "r1";
  start.credential_custody = "host_supplied_only";
  start.after_fill = "review";
  const auto reply = run(send_command_watching_answers(*client, RuntimeCommand{start}, "t1", watch));
  // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
  // that is still joinable terminates the program.
  sender.join();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["result"]["status"], "cancelled");
  EXPECT_TRUE(cancel_requested);
  const auto cancels = events("task_cancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0]["task_id"], "t1");
  EXPECT_FALSE(rx.try_take().value.has_value());  // the code answer was dropped
  run(shutdown_runtime(std::move(*client)));
}

// The ready record would come only after 5 seconds, so a launch that ends in under 3 seconds
// proves that the cancel cut the wait short. The process must already be gone when launch()
// returns.
TEST_F(RuntimeTest, CancelWhileStarting) {
  scenario(Json::array({Json{{"ready", {{"mode", "ok"}, {"delay_ms", 5000}}}}}));
  auto [tx, rx] = channel<Kind>();
  bool cancel_requested = false;
  ChannelAnswerWatch watch(rx, cancel_requested, [](Kind k) { return k == Kind::cancel; });
  std::thread sender([tx = tx] {
    std::this_thread::sleep_for(200ms);
    tx.send(Kind::cancel);
  });
  const auto began = Clock::now();
  auto client = launch({}, &watch);
  sender.join();
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error(), LaunchError::cancelled);
  EXPECT_TRUE(cancel_requested);
  EXPECT_LT(Clock::now() - began, 3s);
  EXPECT_TRUE(process_gone(launched_pids().at(0)));
}

// The request and the exit each have a limit of 500 ms, and the bounds follow from which of them
// is used up. A runtime that answers but stays costs only the exit wait, 500 ms; one that hangs
// costs both, 1000 ms. A refused connection fails at once and still gets the exit wait. The upper
// bounds add slack for slow machines.
TEST_F(RuntimeTest, ShutdownTimings) {
  struct Case {
    const char* name;
    Json instance;
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds below;
    bool asked;
  };
  const Case cases[] = {
      {"exits when asked", {{"shutdown", {{"mode", "exit"}}}}, 0ms, 1500ms, true},
      {"answers but stays", {{"shutdown", {{"mode", "ignore"}}}}, 500ms, 2500ms, true},
      {"neither answers nor exits", {{"shutdown", {{"mode", "hang"}}}}, 1000ms, 3000ms, true},
      {"refuses the connection", {{"listen", false}}, 500ms, 1400ms, false},
  };
  RuntimeLimits limits;
  limits.shutdown_request_timeout = 500ms;
  limits.shutdown_exit_timeout = 500ms;
  for (const auto& c : cases) {
    scenario(Json::array({c.instance}));
    // The search for a shutdown request below must not find one from an earlier case.
    fs::remove(m_events);
    auto client = launch(limits);
    ASSERT_TRUE(client.has_value()) << c.name;
    // Taken now because shutdown_runtime consumes the client.
    const int pid = client->pid();
    const fs::path folder = client->run_folder();
    const auto began = Clock::now();
    run(shutdown_runtime(std::move(*client)));
    const auto took = Clock::now() - began;
    EXPECT_GE(took, c.at_least) << c.name;
    EXPECT_LT(took, c.below) << c.name;
    EXPECT_TRUE(process_gone(pid)) << c.name;
    // The list grows over the cases, so this case's folder is the last entry.
    EXPECT_EQ(cleaned().back(), folder) << c.name;
    bool asked = false;
    for (const auto& e : events("request")) asked = asked || e["command"] == "shutdown";
    EXPECT_EQ(asked, c.asked) << c.name;
  }
}

TEST_F(RuntimeTest, ShuttingDownAnExitedRuntimeSendsNothing) {
  scenario(Json::array({Json{{"crash_on", {{"command", "doctor"}}}}}));
  auto client = launch();
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(run(check_runtime_contract(*client)), ContractCheck::no_reply);
  // Waits until the exit is known to the client. Without this the shutdown could still see a
  // running process and send its request.
  run(wait_runtime_exit(*client));
  EXPECT_TRUE(client->exited());
  const fs::path folder = client->run_folder();
  const auto began = Clock::now();
  run(shutdown_runtime(std::move(*client)));
  // Neither the request nor the exit wait may be spent on a process that has already ended.
  EXPECT_LT(Clock::now() - began, 500ms);
  // The folder is handed over for cleaning even so, and exactly once.
  EXPECT_EQ(cleaned(), std::vector<fs::path>{folder});
  for (const auto& e : events("request")) EXPECT_NE(e["command"], "shutdown");
}

TEST_F(RuntimeTest, DroppingTheClientTerminatesTheRuntime) {
  int pid = -1;
  {
    // The client leaves this scope without shutdown_runtime, so its destructor alone has to end
    // the process.
    auto client = launch();
    ASSERT_TRUE(client.has_value());
    pid = client->pid();
  }
  // Polled, since the process may need a moment to disappear after the destructor returns.
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  EXPECT_TRUE(cleaned().empty());  // the folder is left for the next start-up's clean-up
}

TEST_F(RuntimeTest, FirstInstanceCrashesSecondServes) {
  // The first launch takes the instance that exits, the second the empty one. Calling scenario()
  // in between would remove the claims and start the list over.
  scenario(Json::array({Json{{"ready", {{"mode", "exit"}}}}, Json::object()}));
  EXPECT_FALSE(launch().has_value());
  auto second = launch();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(run(check_runtime_contract(*second)), ContractCheck::accepted);
  run(shutdown_runtime(std::move(*second)));
}

TEST_F(RuntimeTest, ScriptedPasscodeReviewAndCompletion) {
  // Three steps in order: a passcode request that accepts only 123456, a review, and the
  // completion with a case number and a page PDF.
  const Json script = Json::array({
      Json{{"status", "human_required"},
           {"needs", Json::array({Json{{"phase", "passcode"}, {"fact_ref", "passcode"}}})},
           {"accept", {{"passcode", "123456"}}}},
      Json{
          {"status", "human_required"}, {"review", true}, {"readback", {{"status", "matched"}, {"fields_written", 3}}}},
      Json{{"status", "completed"},
           {"portal_case_number", "12345"},
           {"page_pdf", true},
           {"readback", {{"status", "matched"}}}},
  });
  const Json identity = {{"final_state_ref", "fs1"}, {"updated_at", "2026-01-01T00:00:00Z"}};
  scenario(Json::array({Json{{"task", {{"check_capsule", true}, {"script", script}, {"server_identity", identity}}}}}));
  auto client = launch();
  ASSERT_TRUE(client.has_value());
  const fs::path pdf = m_dir.path() / "page.pdf";

  TaskStart start;
  start.task_id = "t1";
  start.run_id = "r1";
  // With check_capsule on, the issuer, user and account here have to agree with the expected
  // values that request() puts into the launch document.
  start.capsule =
      Json{{"iss", "http://127.0.0.1:48701"}, {"user_ref", "user_1"}, {"account_ref", "acct_1"}, {"task", "t1"}};
  start.credential_custody = "host_supplied_only";
  start.after_fill = "review";
  start.page_pdf_path = pdf.string();
  start.secrets.pairs = {{"input:" + std::string(64, 'a'), "secret-value"}};
  auto reply = run(send_runtime_command(*client, RuntimeCommand{start}));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["result"]["status"], "human_required");
  EXPECT_EQ((*reply)["result"]["needs"][0]["hints"]["passcode_epoch"], 1);

  // A resend with the current epoch raises it; a stale one is refused.
  reply = run(send_runtime_command(*client, RuntimeCommand{TaskResumeAction{"t1", "request_passcode_resend", 1}}));
  EXPECT_EQ((*reply)["result"]["needs"][0]["hints"]["passcode_epoch"], 2);
  EXPECT_EQ((*reply)["result"]["needs"][0]["hints"]["resent"], true);
  // The same request as before, but the epoch has moved from 1 to 2, so the 1 is now out of date.
  // This keeps a repeated click from sending a second code.
  reply = run(send_runtime_command(*client, RuntimeCommand{TaskResumeAction{"t1", "request_passcode_resend", 1}}));
  EXPECT_EQ((*reply)["error"], "stale_passcode_epoch");

  // A wrong code keeps the step; the right one moves to the review.
  reply = run(
      send_runtime_command(*client, RuntimeCommand{TaskResumeSecrets{"t1", {std::nullopt, {{"passcode", "000000"}}}}}));
  EXPECT_EQ((*reply)["result"]["needs"][0]["hints"]["last_answer_incorrect"], true);
  reply = run(
      send_runtime_command(*client, RuntimeCommand{TaskResumeSecrets{"t1", {std::nullopt, {{"passcode", "123456"}}}}}));
  EXPECT_EQ((*reply)["result"]["review"], true);
  // The server identity comes with the completed result and must not appear at the review.
  EXPECT_FALSE(reply->contains("server_identity"));

  // Empty secrets are how the review is confirmed: there is nothing to fill in, and the resume
  // alone moves the task on.
  reply = run(send_runtime_command(*client, RuntimeCommand{TaskResumeSecrets{"t1", {}}}));
  EXPECT_EQ((*reply)["result"]["status"], "completed");
  EXPECT_EQ((*reply)["result"]["portal_case_number"], "12345");
  EXPECT_EQ((*reply)["result"]["page_pdf"]["path"], pdf.string());
  EXPECT_EQ((*reply)["server_identity"]["final_state_ref"], "fs1");
  // rfind with position 0 can match only at the very start, so this tests for a prefix without
  // searching the whole file.
  EXPECT_EQ(quillet::testing::read_text(pdf).rfind("%PDF-", 0), 0u);
  // The secret value never reaches the runtime's log.
  EXPECT_EQ(quillet::testing::read_text(m_events).find("secret-value"), std::string::npos);
  run(shutdown_runtime(std::move(*client)));
}

// No resume is sent; status requests alone move the task on. With polls at 2 the start and the
// first task_status report running, and the second task_status reports the failure.
TEST_F(RuntimeTest, TaskEndsByItselfAfterPolls) {
  const Json script = Json::array({
      Json{{"status", "running"}, {"polls", 2}},
      Json{{"status", "failed"}, {"failure_code", "login_rejected"}},
  });
  scenario(Json::array({Json{{"task", {{"check_capsule", false}, {"script", script}}}}}));
  auto client = launch();
  ASSERT_TRUE(client.has_value());
  TaskStart start;
  start.task_id = "t9";
  start.run_id = "r9";
  start.credential_custody = "host_supplied_only";
  start.after_fill = "complete";
  EXPECT_EQ((*run(send_runtime_command(*client, RuntimeCommand{start})))["result"]["status"], "running");
  EXPECT_EQ((*run(send_runtime_command(*client, RuntimeCommand{TaskStatus{"t9"}})))["result"]["status"], "running");
  const auto ended = run(send_runtime_command(*client, RuntimeCommand{TaskStatus{"t9"}}));
  EXPECT_EQ((*ended)["result"]["status"], "failed");
  EXPECT_EQ((*ended)["result"]["failure_code"], "login_rejected");
  run(shutdown_runtime(std::move(*client)));
}

}  // namespace
