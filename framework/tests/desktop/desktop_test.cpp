// Desktop tests of the framework: each case starts this same program in a child mode, which runs
// the real window on the fixture page (framework/tests/desktop/page) with a few test commands,
// and checks the child's exit status and what it printed. Run under `xvfb-run -a dbus-run-session`.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "quillet/config/application.hpp"
#include "quillet/framework/app.hpp"
#include "quillet/testing/child.hpp"
#include "testing.hpp"

namespace fw = quillet::framework;
namespace cfg = quillet::config;

namespace {

// --- the child: one run of the application ---------------------------------------------------

// Answers the folder picker once it is on screen (it opens asynchronously).
void answer_picker_when_open(fw::AppHandle& app, const std::optional<std::filesystem::path>& choice, int tries = 200) {
  // Each attempt is a new task on the UI queue, so GTK can open the dialog between attempts. With
  // 200 tries and 10 ms of sleep the wait is at least 2 seconds, after which it gives up silently.
  // `app` is held by reference and must outlive the attempts.
  app.post_to_ui([&app, choice, tries] {
    if (fw::testing::answer_folder_picker(choice) || tries == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    answer_picker_when_open(app, choice, tries - 1);
  });
}

const char* event_name(fw::WindowEvent e) {
  switch (e) {
    case fw::WindowEvent::focused: return "focused";
    case fw::WindowEvent::unfocused: return "unfocused";
    case fw::WindowEvent::close_requested: return "close_requested";
    case fw::WindowEvent::destroyed: return "destroyed";
  }
  return "?";
}

// Grants what the page bridge itself needs, and one command without a body.
quillet::Result<void> test_authorize(std::string_view name, const cfg::CommandOrigin& origin) {
  static const std::string_view granted[] = {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
                                             "plugin:window|destroy", "plugin:app|version"};
  if (origin.window_label == "main" && origin.app_origin)
    for (auto g : granted)
      if (g == name) return {};
  return quillet::fail("Command " + std::string(name) + " not allowed by ACL");
}

constexpr int k_inspector_port = 47913;

// A successful connect to loopback means something listens on the port; the connection is closed
// at once.
bool port_open(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return open;
}

// Runs the real application once in the given mode and reports through stdout and the exit status,
// which is all the parent sees. The status is 2 without a context, 1 if the page reported a failed
// check, otherwise what run_app returned. The hooks capture locals by reference, which holds
// because run_app is called in this same frame.
int child_main(const std::string& mode, std::vector<std::string> extra) {
  auto context = cfg::generated_context(cfg::EmbeddedAssets(cfg::interface_table()));
  if (!context) {
    std::printf("no context: %s\n", context.error().text.c_str());
    return 2;
  }
  int failures = 0;
  std::string events;
  fw::AppSpec spec;
  spec.context = std::move(*context);
  spec.authorize = test_authorize;
  spec.args = {"--child=" + mode};  // what a restart starts again
  spec.args.insert(spec.args.end(), extra.begin(), extra.end());
  // "setup-fails", "pick" and "restart" finish inside this hook. Other modes go on to print the
  // window line and leave the rest to the fixture page, which learns its mode from the "mode"
  // command.
  spec.setup = [&](fw::AppHandle& app) -> quillet::Result<void> {
    if (mode == "setup-fails") return quillet::fail("boom");
    if (mode == "pick") {
      // The second picker is opened from the first one's callback, so the two are not open
      // together. The first is cancelled and should print "none"; the second gets the data folder
      // and then ends the run.
      app.pick_folder("Choose a folder", [&app](std::optional<std::filesystem::path> first) {
        std::printf("first %s\n", first ? first->c_str() : "none");
        // XDG_DATA_HOME must be set, since a path cannot be built from null; main sets it before
        // the tests start their children.
        const std::filesystem::path wanted = std::getenv("XDG_DATA_HOME");
        app.pick_folder("Choose again", [&app](std::optional<std::filesystem::path> second) {
          std::printf("second %s\n", second ? second->c_str() : "none");
          app.exit(0);
        });
        answer_picker_when_open(app, wanted);
      });
      answer_picker_when_open(app, std::nullopt);
      return {};
    }
    if (mode == "restart") {
      // The variable passes into the restarted process and marks it as the second run; without it
      // each run would restart again. Status 5 shows that the second run is the one that ended.
      if (!std::getenv("QUILLET_TEST_RESTARTED")) {
        ::setenv("QUILLET_TEST_RESTARTED", "1", 1);
        app.restart();
      } else {
        std::printf("restarted\n");
        app.exit(5);
      }
      return {};
    }
    if (mode == "page") {
      // The parent set both inspector variables; outside automation mode they are gone, and
      // nothing listens where they pointed.
      const bool unset = !std::getenv("WEBKIT_INSPECTOR_SERVER") && !std::getenv("WEBKIT_INSPECTOR_HTTP_SERVER");
      // The test looks for "unset" directly followed by the line end, so an added " listening"
      // makes it fail too.
      std::printf("inspector %s%s\n", unset ? "unset" : "set", port_open(k_inspector_port) ? " listening" : "");
    }
    if (auto w = fw::testing::main_window_info())
      std::printf("window %s %dx%d%s\n", w->title.c_str(), w->width, w->height, w->resizable ? " resizable" : "");
    return {};
  };
  spec.on_window_event = [&](fw::AppHandle&, std::string_view label, fw::WindowEvent e) {
    if (e == fw::WindowEvent::focused || e == fw::WindowEvent::unfocused) return;  // depends on the display
    // Collected rather than printed, so the parent gets the whole sequence on one line, such as "
    // main:close_requested main:destroyed".
    events += " " + std::string(label) + ":" + event_name(e);
  };
  // Commands for the fixture page, each covering one kind of answer. `args` is null when the call
  // brought raw bytes. The "drop" branch does nothing: the Reply dies with `call` and answers with
  // the dropped text.
  spec.invoke_handler = [&](fw::CommandCall call) {
    const auto* args = std::get_if<nlohmann::json>(&call.payload);
    if (call.name == "mode") {
      call.reply.resolve(fw::Json(mode));
    } else if (call.name == "echo") {
      fw::Json headers = fw::Json::array();
      for (const auto& [n, v] : call.headers) headers.push_back({n, v});
      // "raw" tells the page which payload form arrived, so a raw body is not confused with JSON
      // null arguments.
      call.reply.resolve(fw::Json{
          {"args", args ? fw::Json(*args) : fw::Json(nullptr)}, {"raw", args == nullptr}, {"headers", headers}});
    } else if (call.name == "echo_raw") {
      auto bytes = std::get<fw::Bytes>(call.payload);
      // The header count is added as a last byte, so one raw answer proves both body and headers:
      // bytes 1, 2 with three headers come back as 1, 2, 3.
      bytes.push_back(static_cast<std::uint8_t>(call.headers.size()));
      call.reply.resolve(std::move(bytes));
    } else if (call.name == "sum") {
      const auto& bytes = std::get<fw::Bytes>(call.payload);
      std::uint64_t sum = 0;
      // Samples one byte in every 4096 so that the check stays cheap next to the transfer it
      // measures: 20 MiB is 20,971,520 bytes and gives 5120 samples.
      for (std::size_t i = 0; i < bytes.size(); i += 4096) sum += bytes[i];
      call.reply.resolve(fw::Json{{"size", bytes.size()}, {"sum", sum}});
    } else if (call.name == "fail") {
      // The text holds a two-byte UTF-8 character, so the check covers error texts beyond ASCII.
      call.reply.reject("boom: \xc3\xbc");
    } else if (call.name == "drop") {
      // the call ends here unanswered
    } else if (call.name == "later") {
      const int n = args->at("n").get<int>();
      // Moving the Reply into the task keeps the call open after this handler returns. An argument
      // n of 41 is answered with 42.
      asio::post(call.app->executor(),
                 [reply = std::move(call.reply), n]() mutable { reply.resolve(fw::Json(n + 1)); });
    } else if (call.name == "emit_ping") {
      // Emits from a separate thread to exercise that path. The thread copies the app pointer and
      // the payload, since `call` ends with this handler.
      std::thread([app = call.app, payload = *args] { app->emit("ping", payload); }).detach();
      call.reply.resolve(nullptr);
    } else if (call.name == "request_close") {
      // Answered first and closed in a later UI task, so the reply goes out while the view still
      // exists.
      call.reply.resolve(nullptr);
      call.app->post_to_ui([] { fw::testing::request_main_window_close(); });
    } else if (call.name == "window_alive") {
      call.reply.resolve(fw::Json(fw::testing::main_window_info().has_value()));
    } else if (call.name == "exit") {
      call.app->exit(args->at("code").get<int>());
      call.reply.resolve(nullptr);
    } else if (call.name == "report") {
      // Prints one line per check for the parent to search. A single failed check also turns the
      // child's exit status into 1.
      for (const auto& r : args->at("results")) {
        const bool ok = r.at("ok").get<bool>();
        failures += ok ? 0 : 1;
        std::printf("%s %s %s\n", ok ? "PASS" : "FAIL", r.at("name").get<std::string>().c_str(),
                    r.at("detail").get<std::string>().c_str());
      }
      call.reply.resolve(nullptr);
    } else {
      call.reply.reject("Command " + call.name + " not found");
    }
  };
  // Returns when the application has ended, so the event list printed next is complete.
  const int code = fw::run_app(std::move(spec));
  std::printf("events:%s\nexit %d\n", events.c_str(), code);
  std::fflush(stdout);
  // Failed checks take precedence, so a page that exits with 0 after a failure still fails the
  // test.
  return failures ? 1 : code;
}

// --- the parent: starts children and reads what they say --------------------------------------

using quillet::testing::ChildResult;

// Set by main before any test runs; a child process leaves it empty and relies on the XDG
// variables instead.
std::string g_home;  // XDG folders of this test run

ChildResult run_child(const std::string& mode) { return quillet::testing::run_self_as_child(mode); }

bool has(const ChildResult& r, const std::string& text) { return r.output.find(text) != std::string::npos; }

// Both inspector variables point at a loopback port and are set only around this one child, so
// later tests do not inherit them.
TEST(Desktop, PageBridgeChecksPass) {
  const std::string inspector = "127.0.0.1:" + std::to_string(k_inspector_port);
  ::setenv("WEBKIT_INSPECTOR_SERVER", inspector.c_str(), 1);
  ::setenv("WEBKIT_INSPECTOR_HTTP_SERVER", inspector.c_str(), 1);
  const auto r = run_child("page");
  ::unsetenv("WEBKIT_INSPECTOR_SERVER");
  ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  EXPECT_TRUE(has(r, "inspector unset\n")) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r, "window Quillet 1280x900 resizable")) << r.output;
  EXPECT_TRUE(has(r, "PASS 20 MiB raw body")) << r.output;
  EXPECT_TRUE(has(r, "PASS a close request can be kept open")) << r.output;
  // Catches failures by their printed word, in addition to the exit status.
  EXPECT_FALSE(has(r, "FAIL")) << r.output;
  // Events of the window reach the hook; the page destroyed the window itself after the close
  // request it kept open.
  EXPECT_TRUE(has(r, "events: main:close_requested main:destroyed\n")) << r.output;
  // Copies the timing text into the test log for information only; a missing line is not a
  // failure. The text runs from the match up to the end of its line.
  for (const auto& line : {"20 MiB timing"})
    if (auto at = r.output.find(line); at != std::string::npos)
      std::cout << r.output.substr(at, r.output.find('\n', at) - at) << "\n";
}

TEST(Desktop, ClosingTheWindowEndsWithStatusZero) {
  const auto r = run_child("close");
  EXPECT_EQ(r.status, 0) << r.output;
  // The order matters: the request must reach the hook before the destruction does.
  EXPECT_TRUE(has(r, "events: main:close_requested main:destroyed\nexit 0")) << r.output;
}

// The child prints its "exit" line only after run_app returns, so its absence shows that a failing
// setup ends the process inside run_app.
TEST(Desktop, FailingSetupEndsWithStatus101) {
  const auto r = run_child("setup-fails");
  EXPECT_EQ(r.status, 101) << r.output;
  EXPECT_TRUE(has(r, "Failed to setup app: error encountered during setup hook: boom\n")) << r.output;
  EXPECT_FALSE(has(r, "exit ")) << r.output;
}

TEST(Desktop, FolderPickerAnswersTheChoiceOrNothing) {
  const auto r = run_child("pick");
  EXPECT_EQ(r.status, 0) << r.output;
  // One search over both lines also fixes their order: the cancelled picker first, then the chosen
  // folder under this run's home.
  EXPECT_TRUE(has(r, "first none\nsecond " + g_home + "/data\n")) << r.output;
}

TEST(Desktop, RestartStartsTheProgramAnewWithItsArguments) {
  ::unsetenv("QUILLET_TEST_RESTARTED");
  // The variable is cleared beforehand so that the child begins as a first run.
  const auto r = run_child("restart");
  EXPECT_EQ(r.status, 5) << r.output;
  EXPECT_TRUE(has(r, "restarted\n")) << r.output;
}

// Two separate processes share the same data folder. The first writes and ends with 7, which
// differs from both success and a failed check; the second reads the value back.
TEST(Desktop, LocalStorageSurvivesARestartInAPrivateFolder) {
  const auto first = run_child("storage-write");
  EXPECT_EQ(first.status, 7) << first.output;  // the status given to exit()
  const auto second = run_child("storage-read");
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_TRUE(has(second, "PASS local storage survives a restart")) << second.output;
  struct stat st {};
  // The application's own folder under XDG_DATA_HOME, named by the compiled identifier.
  const auto dir = g_home + "/data/" + std::string(cfg::compiled().identifier);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
  // The mask drops the file type bits, leaving the permissions that ensure_private_dir narrows to
  // 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A minimal HTTP/1.1 exchange with the local driver: one request per connection.
std::optional<nlohmann::json> driver_call(int port, const std::string& method, const std::string& path,
                                          const std::string& body = "") {
  // An empty result stands for any failure: no connection, a short write, a reply without a
  // complete head, or a body that is not JSON. Callers that poll can therefore simply try again.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  // "Connection: close" makes the driver end the stream after its reply, which is how the read
  // loop below knows it is complete. Content-Length is 0 for calls without a body.
  const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                              "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return std::nullopt;
  }
  std::string reply;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // Waits up to 20 seconds for each piece, not for the whole reply. On a time-out the text
    // received so far is still examined.
    if (::poll(&p, 1, 20000) <= 0) break;  // the client keeps its own time-out
    const auto got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  const auto head_end = reply.find("\r\n\r\n");
  if (head_end == std::string::npos) return std::nullopt;
  // Starts 4 characters after the match to skip the blank line itself. The false argument turns
  // parse errors into a discarded value instead of an exception.
  auto json = nlohmann::json::parse(reply.substr(head_end + 4), nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  return json;
}

// The address keeps port 0, which asks the system to pick an unused port; getsockname then reads
// the choice. The socket is closed so that the driver can bind the port itself.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    ADD_FAILURE() << "no free port: " << std::strerror(errno);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Looks for the text in the command line of every process in /proc. The arguments there are
// separated by zero bytes, so the marker must lie within one argument. A process whose file cannot
// be opened reads as empty and does not match.
bool process_with_argument(const std::string& marker) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), {});
    if (cmdline.find(marker) != std::string::npos) return true;
  }
  return false;
}

// Plays a WebDriver client: starts the driver, lets it launch this program, checks the session and
// one command, then checks that closing the session ends the program. Skipped where the driver is
// not installed.
TEST(Desktop, WebDriverDrivesTheProgramInAutomationMode) {
  const char* driver = "/usr/bin/WebKitWebDriver";
  if (::access(driver, X_OK) != 0) GTEST_SKIP() << "no WebKitWebDriver";
  const int port = free_port();
  const pid_t pid = ::fork();
  // Only exec or _exit follow here, so the forked copy does not run the remaining tests. Status
  // 127 means the driver could not be started.
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    const std::string port_arg = "--port=" + std::to_string(port);
    ::execl(driver, driver, port_arg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::optional<nlohmann::json> status;
  // The driver needs time to open its port, so its status is asked up to 100 times with 50 ms
  // between, about 5 seconds in all.
  for (int i = 0; i < 100 && !(status = driver_call(port, "GET", "/status")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(status) << "the driver did not start";

  std::error_code ec;
  // The driver needs a full path to launch, so the link to the running executable is resolved.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  // As the first argument it sends the launched program into child mode, and the port in it makes
  // that process easy to tell from others in /proc.
  const std::string marker = "--child=automation-" + std::to_string(port);
  // Nested braces become an object when every element is a pair that starts with a string. The two
  // plain strings after "args" are not pairs, so they stay an array, as the driver expects.
  const nlohmann::json caps = {
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", self}, {"args", {marker, "--automation"}}}}}}}}};
  const auto session = driver_call(port, "POST", "/session", caps.dump());
  ASSERT_TRUE(session && session->contains("value") && (*session)["value"].contains("sessionId"))
      << (session ? session->dump() : "no reply");
  const auto& value = (*session)["value"];
  // Name and version are those on_automation_started hands to the session, which proves the driver
  // reached this program and not another browser.
  EXPECT_EQ(value["capabilities"]["browserName"], "Quillet");
  EXPECT_EQ(value["capabilities"]["browserVersion"], std::string(cfg::compiled().version));
  const std::string base = "/session/" + value["sessionId"].get<std::string>();

  const auto url = driver_call(port, "GET", base + "/url");
  ASSERT_TRUE(url);
  EXPECT_EQ((*url)["value"], "quillet://localhost/index.html");
  // An async script gets its completion callback as the last argument; with an empty "args" that
  // is arguments[0]. A rejected call is passed on as text, so it fails the comparison below
  // instead of running into a time-out.
  const auto script = driver_call(
      port, "POST", base + "/execute/async",
      R"({"script":"const done = arguments[0]; window.__QUILLET__.invoke('mode').then(done, (e) => done('rejected ' + e));","args":[]})");
  ASSERT_TRUE(script);
  // The mode is what follows "--child=" in the marker, so this also shows that the driver passed
  // the arguments through.
  EXPECT_EQ((*script)["value"], "automation-" + std::to_string(port));

  // Ending the session should close the window and with it the program, which the loop below waits
  // for.
  driver_call(port, "DELETE", base);
  bool gone = false;
  // Polls /proc up to 100 times with 50 ms between, about 5 seconds, because the program shuts
  // down on its own time.
  for (int i = 0; i < 100 && !(gone = !process_with_argument(marker)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(gone) << "the program lives on after its session closed";
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

// The same binary is both test runner and tested program; a first argument starting with
// "--child=" selects the latter before GoogleTest sees the command line.
int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]).starts_with("--child="))
    return child_main(std::string(argv[1] + 8), std::vector<std::string>(argv + 2, argv + argc));
  ::testing::InitGoogleTest(&argc, argv);
  // A writable array, because mkdtemp replaces the X characters in place with the name it created.
  char pattern[] = "/tmp/quillet-framework-desktop-XXXXXX";
  if (!::mkdtemp(pattern)) return 2;
  // The XDG folders set from this path are inherited by each child, which keeps the run away from
  // the user's own data.
  g_home = pattern;
  ::setenv("XDG_DATA_HOME", (g_home + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (g_home + "/config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (g_home + "/cache").c_str(), 1);
  const int rc = RUN_ALL_TESTS();
  std::error_code ec;
  // The error code overload does not throw on a failed removal, so cleanup cannot change the test
  // result.
  std::filesystem::remove_all(g_home, ec);
  return rc;
}
