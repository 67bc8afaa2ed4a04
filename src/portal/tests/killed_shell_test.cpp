// A shell killed during a fill: its runtime dies with it, and the next start's clean-up removes the
// run folder it left. The "shell" is a child of this test that starts a runtime the way the
// portal does and is then killed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "quillet/portal/stale_cleanup.hpp"
#include "quillet/testing/files.hpp"
#include "quillet/zirvan/process.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Gone, or a zombie nobody has reaped yet: either way no longer running.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close == std::string::npos || line.compare(close + 2, 1, "Z") == 0 || line.compare(close + 2, 1, "X") == 0;
}

TEST(KilledShell, ItsRuntimeDiesWithItAndTheStartUpCleanUpRemovesTheRunFolder) {
  quillet::testing::TempDir dir;
  const fs::path runs = dir.path() / "portal-runs";
  const fs::path run_folder = runs / "0a1b2c3d";
  fs::create_directories(run_folder / "state");
  fs::create_directories(run_folder / "profile");

  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t shell = ::fork();
  ASSERT_GE(shell, 0);
  if (shell == 0) {
    ::close(report[0]);
    quillet::zirvan::SpawnOptions options;
    options.executable = "/bin/sleep";
    options.arguments = {"600"};
    options.working_folder = run_folder;
    options.pipe_stdin = false;
    options.pipe_stdout = false;
    auto runtime = quillet::zirvan::ChildProcess::spawn(options);
    if (!runtime) ::_exit(1);
    const pid_t pid = runtime->pid();
    (void)!::write(report[1], &pid, sizeof pid);
    for (;;) ::pause();
  }
  ::close(report[1]);
  pid_t runtime = -1;
  const bool told = ::read(report[0], &runtime, sizeof runtime) == static_cast<ssize_t>(sizeof runtime);
  ::close(report[0]);
  ::kill(shell, SIGKILL);
  ::waitpid(shell, nullptr, 0);
  ASSERT_TRUE(told) << "the shell could not start its runtime";

  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (!ended(runtime) && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
  const bool runtime_ended = ended(runtime);
  if (!runtime_ended) ::kill(runtime, SIGKILL);
  EXPECT_TRUE(runtime_ended) << "the runtime outlived its shell";
  EXPECT_TRUE(fs::exists(run_folder));

  quillet::portal::run_stale_run_cleanup(runs);
  EXPECT_FALSE(fs::exists(runs));
}

}  // namespace
