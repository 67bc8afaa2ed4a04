/*
 * Starts real programs through ChildProcess and checks failed starts, pipes, descriptors, signal
 * settings and cleanup. Tests that need the child's view let it report on itself through /proc, so
 * they need Linux. Output is drained before wait() is called, and the exit code is read after
 * that.
 */
#include "quillet/zirvan/process.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "quillet/testing/files.hpp"

namespace {

using namespace quillet::zirvan;

// Blocks until the write end of the pipe is closed everywhere; a read error also ends the loop, so
// a partial result looks like a complete one.
std::string read_all(UniqueFd fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

TEST(ChildProcess, OnlyAbsolutePathsAreStarted) {
  SpawnOptions options;
  options.executable = "sh";
  EXPECT_FALSE(ChildProcess::spawn(options).has_value());
  options.executable = "/nonexistent/zirvan-runtime";
  auto missing = ChildProcess::spawn(options);
  ASSERT_FALSE(missing.has_value());
  // Error 2 is ENOENT, so a failed start must surface from spawn itself, not later as an exit
  // code.
  EXPECT_NE(missing.error().text.find("(os error 2)"), std::string::npos) << missing.error().text;
}

TEST(ChildProcess, WorkingFolderPipesNullStderrAndNoInheritedDescriptors) {
  quillet::testing::TempDir dir;
  // A descriptor of ours without close-on-exec must not reach the child.
  const int leaked = ::dup(STDOUT_FILENO);
  SpawnOptions options;
  options.executable = "/bin/sh";
  options.arguments = {"-c", "read line; echo \"$line\"; pwd; readlink /proc/self/fd/2; ls /proc/self/fd | wc -l"};
  options.working_folder = dir.path();
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child.has_value()) << child.error().text;
  {
    UniqueFd in = child->take_stdin();
    ASSERT_EQ(::write(in.get(), "hello\n", 6), 6);
  }
  const std::string out = read_all(child->take_stdout());
  child->wait();
  ::close(leaked);
  EXPECT_EQ(child->exit_code(), 0);
  // Searching backwards from position 0 can match only there, which makes this a prefix test.
  EXPECT_EQ(out.rfind("hello\n" + dir.path().string() + "\n/dev/null\n", 0), 0u) << out;
  // 0, 1, 2 and the descriptor ls uses to read the folder.
  EXPECT_NE(out.find("\n4\n"), std::string::npos) << out;
}

TEST(ChildProcess, SigpipeIsDefaultInTheChildAndIgnoredHere) {
  SpawnOptions options;
  options.executable = "/bin/sh";
  // With exec, grep replaces the shell and keeps its ignored signals.
  options.arguments = {"-c", "exec grep SigIgn /proc/self/status"};
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child.has_value());
  const std::string out = read_all(child->take_stdout());
  child->wait();
  const auto at = out.find("SigIgn:");
  ASSERT_NE(at, std::string::npos) << out;
  // The mask is hexadecimal and signal n sits at bit n-1: SIGPIPE, 13, gives 0x1000.
  const unsigned long long ignored = std::stoull(out.substr(at + 7), nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << out;
  struct sigaction current {};
  ::sigaction(SIGPIPE, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
}

TEST(ChildProcess, DroppedWhileRunningIsKilledAndReaped) {
  pid_t pid = -1;
  {
    SpawnOptions options;
    options.executable = "/bin/sleep";
    options.arguments = {"100"};
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
    EXPECT_FALSE(child->try_reap());
  }
  // Signal 0 only probes. An unreaped zombie would still be found, so ESRCH shows the child was
  // reaped as well as killed.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
