// The update flow against the update server stand-in (stand-ins/updates), which signs its
// archives with the minisign tool: every variant it serves ends as the program must answer it.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "quillet/support/http_client.hpp"
#include "quillet/update/commands.hpp"

extern char** environ;

namespace quillet::update {
namespace {

using testing::FakeApp;
using testing::TempDir;
namespace fs = std::filesystem;

// Runs the stand-in with a throwaway key; knows its port once it has said where it listens.
class StandIn {
 public:
  // Blocks until the server prints a line or closes its output. Failures leave m_port at 0 instead
  // of throwing, so port() has to be checked before origin() is used.
  StandIn(const fs::path& key_file) {
    int out[2];
    if (::pipe(out) != 0) return;
    // The server ends when this end of its standard input closes, also when the test dies.
    if (::pipe(m_stdin) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child writes to out and reads from m_stdin, and closes its copies of the opposite ends.
    // If it kept the write end of m_stdin, it would hold its own input open and never see it end.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_adddup2(&actions, m_stdin[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, m_stdin[1]);
    // script and key are named variables because argv points into them, and they must live until
    // the spawn call returns.
    std::string script = QUILLET_UPDATE_STAND_IN;
    std::string key = key_file.string();
    // Port 0 lets the system pick a free port, which is why the number has to be read back from
    // the output. The null pointer ends the list.
    std::vector<char*> argv{const_cast<char*>("node"),
                            script.data(),
                            const_cast<char*>("--port"),
                            const_cast<char*>("0"),
                            const_cast<char*>("--key"),
                            key.data(),
                            const_cast<char*>("--exit-with-stdin"),
                            nullptr};
    const int spawned = posix_spawnp(&m_pid, "node", &actions, nullptr, argv.data(), environ);
    // The parent then drops its copies of the child's ends. With out[1] still open here, fgets
    // would wait forever if the child exited without printing.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(m_stdin[0]);
    // posix_spawnp returns an error number and may leave the pid unspecified, so it is reset for
    // the destructor.
    if (spawned != 0) {
      m_pid = -1;
      ::close(out[0]);
      return;
    }
    FILE* in = ::fdopen(out[0], "r");
    char line[128] = {};
    // "listening on 40123" sets m_port to 40123; a line that doesn't match leaves it at 0.
    if (in != nullptr && std::fgets(line, sizeof line, in) != nullptr) std::sscanf(line, "listening on %d", &m_port);
    // Also closes out[0], which the stream owns since fdopen.
    if (in != nullptr) std::fclose(in);
  }
  ~StandIn() {
    if (m_stdin[1] >= 0) ::close(m_stdin[1]);
    // The guard matters: kill with -1 would signal every process this user may signal. waitpid
    // then reaps the child so no zombie stays.
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
    }
  }
  // A copy would close the same descriptor and wait for the same process a second time.
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  [[nodiscard]] int port() const { return m_port; }
  [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }

 private:
  pid_t m_pid = -1;
  int m_port = 0;
  int m_stdin[2] = {-1, -1};
};

class AgainstStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body is not run, so nothing touches the null
    // server.
    if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    testing::SigningKey key(dir.path());
    pubkey = key.configured();
    // The server signs with the secret key in the same folder, so its archives match the pubkey
    // taken above.
    server = std::make_unique<StandIn>(dir.path() / "key.sec");
    ASSERT_GT(server->port(), 0) << "the stand-in did not start";
    fs::create_directories(install);
    testing::write_text(install / "quillet-desktop", "old program");
    fs::permissions(install / "quillet-desktop", fs::perms(0755));
    support::HttpClientSettings settings;
    settings.allow_loopback_http = true;
    auto client = support::HttpClient::create(std::move(settings));
    ASSERT_TRUE(client);
    control = *client;
  }

  // A new PendingUpdate for each check keeps a version found earlier from affecting the next. The
  // factory captures this and reads server and pubkey when it is called, so the result must not be
  // used after the fixture is gone.
  std::shared_ptr<PendingUpdate> fresh_pending() {
    UpdateServices s;
    s.make_updater = [this](framework::AppHandle& a) -> Result<std::shared_ptr<Updater>> {
      UpdaterSettings u;
      u.current_version = std::string(config::compiled().version);
      u.endpoint = server->origin() + "/{{target}}/{{arch}}/latest.json";
      u.pubkey = pubkey;
      u.allow_loopback_http = true;
      // app was given install / "quillet-desktop", so this resolves to the fixture's own install
      // folder.
      u.install_dir = a.executable_path().parent_path();
      u.executable_name = a.executable_path().filename().string();
      return Updater::create(std::move(u));
    };
    return std::make_shared<PendingUpdate>(true, std::move(s));
  }

  void use_variant(const std::string& name) {
    auto reply = app.run(post(control, server->origin() + "/__stand-in/variant?name=" + name));
    ASSERT_EQ(reply, 200) << name;
  }

  // The parameters are taken by value because a coroutine can outlive the temporaries it was
  // called with. A failed send gives -1, which can't be mistaken for an HTTP status.
  static asio::awaitable<int> post(std::shared_ptr<support::HttpClient> client, std::string url) {
    support::HttpRequest request{.method = "POST", .url = std::move(url), .headers = {}, .body = {}};
    auto reply = co_await client->send(std::move(request));
    if (!reply) co_return -1;
    // Drains the body before reporting the status; a read error ends the loop just as the end of
    // the body does.
    for (;;) {
      auto chunk = co_await reply->next_chunk();
      if (!chunk || !*chunk) break;
    }
    co_return reply->status();
  }

  TempDir dir;
  std::string pubkey;
  std::unique_ptr<StandIn> server;
  fs::path install = dir.path() / "install";
  // Uses install in its initialiser, so it has to stay declared after it.
  FakeApp app{install / "quillet-desktop"};
  std::shared_ptr<support::HttpClient> control;
};

TEST_F(AgainstStandIn, EveryVariantEndsAsItShould) {
  struct Case {
    const char* variant;
    const char* answer;  // the check's JSON, or nullptr when it fails
    std::string failure;
  };
  // A null answer with an empty failure marks the third outcome, an update that is ready.
  const Case cases[] = {
      {"equal", R"({"status":"up_to_date"})", ""},
      {"older", R"({"status":"up_to_date"})", ""},
      {"prerelease", R"({"status":"up_to_date"})", ""},
      {"missing", nullptr, "Download request failed with status: 404 Not Found"},
      {"flipped", nullptr, std::string(k_signature_mismatch)},
      {"other-key", nullptr, std::string(k_other_key)},
      {"tampered-comment", nullptr, std::string(k_comment_mismatch)},
      {"slow", nullptr, ""},  // ready with the next version, checked below
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    use_variant(c.variant);
    auto pending = fresh_pending();
    auto got = app.run(check_for_update(app, *pending));
    if (c.answer != nullptr) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(got->dump(), c.answer);
    } else if (!c.failure.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, c.failure);
      // A failed check must not leave a version waiting to be installed.
      EXPECT_FALSE(pending_update_version(*pending));
    } else {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ((*got)["status"], "ready");
    }
  }
  // app is shared by all rounds, so this counts over the whole table: "slow" alone ends ready,
  // giving one event.
  EXPECT_EQ(app.count_events("update-ready"), 1);
}

TEST_F(AgainstStandIn, InstallsTheNewerVersion) {
  use_variant("newer");
  auto pending = fresh_pending();
  auto got = app.run(check_for_update(app, *pending));
  ASSERT_TRUE(got) << got.error().text;
  ASSERT_EQ((*got)["status"], "ready");
  // The version comes from the server's answer, and is then looked for in both installed files.
  const std::string version = (*got)["version"];

  auto installed = app.run(install_update(app, *pending));
  ASSERT_TRUE(installed) << installed.error().text;
  EXPECT_EQ(app.restarts(), 1);
  EXPECT_EQ(testing::read_text(install / "update-version.txt"), version + "\n");
  EXPECT_NE(testing::read_text(install / "quillet-desktop").find(version), std::string::npos);
}

}  // namespace
}  // namespace quillet::update
