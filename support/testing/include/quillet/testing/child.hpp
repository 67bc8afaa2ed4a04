#pragma once
// Runs the test binary itself again as a child ("--child=<mode>") and collects what it writes, for
// tests of paths that end the process (exit statuses, panic reports, a window's whole life).
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace quillet::testing {

struct ChildResult {
  int status = -1;  ///< exit status, or -1 when killed or timed out
  std::string output;
};

enum class ChildOutput { stderr_only, stdout_and_stderr };

inline ChildResult run_self_as_child(const std::string& mode, ChildOutput captured = ChildOutput::stdout_and_stderr,
                                     std::chrono::seconds limit = std::chrono::seconds(40)) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (captured == ChildOutput::stdout_and_stderr) ::dup2(pipefd[1], STDOUT_FILENO);
    ::dup2(pipefd[1], STDERR_FILENO);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    const std::string arg = "--child=" + mode;
    ::execl("/proc/self/exe", "test-child", arg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipefd[1]);
  ChildResult result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      result.output += "\n[timed out]";
      break;
    }
    pollfd p{pipefd[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const auto got = ::read(pipefd[0], buffer, sizeof buffer);
    if (got <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace quillet::testing
