#pragma once
// Child processes for the runtime client: started by absolute path only (never looked up on PATH),
// with piped standard input and output, standard error on the null device, a chosen working folder
// and no other descriptor of ours inherited. A child still running when its handle is dropped is
// killed and reaped.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quillet/support/result.hpp"

namespace quillet::zirvan {

/// An owned file descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return m_fd; }
  [[nodiscard]] explicit operator bool() const { return m_fd >= 0; }
  int release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void reset();

 private:
  int m_fd = -1;
};

struct SpawnOptions {
  /// Must be absolute.
  std::filesystem::path executable;
  /// Arguments after argv[0] (argv[0] is the executable's path).
  std::vector<std::string> arguments;
  /// Empty keeps ours.
  std::filesystem::path working_folder;
  bool pipe_stdin = true;
  bool pipe_stdout = true;
};

/// One started child. Not thread-safe; one owner at a time.
class ChildProcess {
 public:
  /// Starts the child with our environment; signal dispositions and mask reset to the defaults in
  /// it. The child is killed when this process ends (or the thread that started it: call it from
  /// threads that live as long as the process). Fails with the system's text ("... (os error N)"),
  /// also when the executable cannot be run.
  [[nodiscard]] static Result<ChildProcess> spawn(const SpawnOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  /// Kills and reaps a child that has not been reaped.
  ~ChildProcess();

  [[nodiscard]] pid_t pid() const { return m_pid; }
  /// A descriptor that becomes readable once the child has exited (a pidfd).
  [[nodiscard]] int exit_fd() const { return m_pidfd.get(); }
  /// The write end of the child's standard input, and the read end of its output (once each).
  [[nodiscard]] UniqueFd take_stdin() { return std::move(m_stdin); }
  [[nodiscard]] UniqueFd take_stdout() { return std::move(m_stdout); }

  [[nodiscard]] bool reaped() const { return m_reaped; }
  /// Reaps the child when it has exited; true once reaped. Does not wait.
  bool try_reap();
  /// Sends SIGKILL unless reaped; false when the signal could not be sent.
  bool kill();
  /// Waits for the child to exit and reaps it.
  void wait();
  /// The exit status once reaped (as waitid reports it), else nothing.
  [[nodiscard]] std::optional<int> exit_code() const { return m_exit_code; }

 private:
  ChildProcess() = default;
  void release_all();
  pid_t m_pid = -1;
  UniqueFd m_pidfd;
  UniqueFd m_stdin;
  UniqueFd m_stdout;
  bool m_reaped = true;
  std::optional<int> m_exit_code;
};

/// Ignores SIGPIPE in this process (once), so that a write to a runtime that went away fails with
/// EPIPE instead of ending the program.
void ignore_sigpipe();

}  // namespace quillet::zirvan
