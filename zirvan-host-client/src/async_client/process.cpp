// Child processes on Linux: fork and exec with nothing but system calls in between (the child of a
// multi-threaded process), a pidfd to learn of the exit without SIGCHLD and to signal the child,
// and waitid to reap. A child is killed when this process ends (PR_SET_PDEATHSIG).
#include "quillet/zirvan/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

extern char** environ;

namespace quillet::zirvan {
namespace {

std::string os_error(int e) { return std::system_category().message(e) + " (os error " + std::to_string(e) + ")"; }

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// What the child of a spawn needs, made before the fork.
struct ChildSetup {
  const char* path;
  char* const* argv;
  const char* folder;  // nullptr keeps ours
  pid_t parent;
  int input;   // the read end of the input pipe, or -1 for the null device
  int output;  // the write end of the output pipe, or -1 for the null device
  int report;  // where a failure's errno goes
};

[[noreturn]] void fail_child(int report) {
  const int error = errno;
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

// The child between fork and exec: system calls only.
[[noreturn]] void exec_child(const ChildSetup& setup) {
  // The child dies with this process (with the thread that forked it, which lives as long as the
  // process: the runtime's worker threads do). A parent gone before the request took effect has
  // left the child to another: then it stops here.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_child(setup.report);
  if (::getppid() != setup.parent) ::_exit(127);

  // Standard input and output: the pipes or the null device; standard error always discarded.
  const int input = setup.input >= 0 ? setup.input : ::open("/dev/null", O_RDONLY);
  const int output = setup.output >= 0 ? setup.output : ::open("/dev/null", O_WRONLY);
  const int discard = ::open("/dev/null", O_WRONLY);
  if (input < 0 || output < 0 || discard < 0) fail_child(setup.report);
  if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(discard, STDERR_FILENO) < 0) {
    fail_child(setup.report);
  }
  // The report goes to descriptor 3 (closed by the exec); whatever else this process has open,
  // including descriptors opened without O_CLOEXEC by libraries, stays out of the child.
  int report = setup.report;
  if (report != 3) {
    if (::dup2(report, 3) < 0) fail_child(report);
    report = 3;
  }
  if (::fcntl(report, F_SETFD, FD_CLOEXEC) != 0) fail_child(report);
  if (::syscall(SYS_close_range, 4U, ~0U, 0U) != 0) {
    for (int fd = 4; fd < 65536; ++fd) ::close(fd);
  }
  if (setup.folder != nullptr && ::chdir(setup.folder) != 0) fail_child(report);

  // Signal mask and dispositions as a new process has them (SIGPIPE is ignored here).
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);

  ::execve(setup.path, setup.argv, environ);
  fail_child(report);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    m_fd = other.release();
  }
  return *this;
}

void UniqueFd::reset() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
  });
}

Result<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
  if (!options.executable.is_absolute()) return fail("not an absolute path: " + options.executable.string());
  ignore_sigpipe();

  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int report[2] = {-1, -1};
  if (options.pipe_stdin && ::pipe2(in, O_CLOEXEC) != 0) return fail(os_error(errno));
  UniqueFd in_read(in[0]);
  UniqueFd in_write(in[1]);
  if (options.pipe_stdout && ::pipe2(out, O_CLOEXEC) != 0) return fail(os_error(errno));
  UniqueFd out_read(out[0]);
  UniqueFd out_write(out[1]);
  // The child's report of a failed start: its errno, or nothing once the exec has closed the pipe.
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(os_error(errno));
  UniqueFd report_read(report[0]);
  UniqueFd report_write(report[1]);

  // Everything the child needs is made here: between fork and exec it may only make system calls
  // (this process has other threads, whose locks a child could find held).
  std::vector<std::string> args;
  args.push_back(options.executable.string());
  for (const auto& a : options.arguments) args.push_back(a);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const char* const path = options.executable.c_str();
  const char* const folder = options.working_folder.empty() ? nullptr : options.working_folder.c_str();
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) return fail(os_error(errno));
  if (pid == 0) {
    exec_child(ChildSetup{path, argv.data(), folder, parent, in_read.get(), out_write.get(), report_write.get()});
  }

  report_write.reset();
  in_read.reset();
  out_write.reset();
  ChildProcess child;
  child.m_pid = pid;
  child.m_reaped = false;
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report_read.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof error)) {
    child.wait();
    return fail(os_error(error));
  }
  child.m_pidfd = UniqueFd(pidfd_open(pid));
  if (!child.m_pidfd) {
    const int e = errno;
    return fail(os_error(e));  // the destructor kills and reaps it by pid
  }
  child.m_stdin = std::move(in_write);
  child.m_stdout = std::move(out_read);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(other.m_pid),
      m_pidfd(std::move(other.m_pidfd)),
      m_stdin(std::move(other.m_stdin)),
      m_stdout(std::move(other.m_stdout)),
      m_reaped(other.m_reaped),
      m_exit_code(other.m_exit_code) {
  other.m_reaped = true;
  other.m_pid = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release_all();
    m_pid = other.m_pid;
    m_pidfd = std::move(other.m_pidfd);
    m_stdin = std::move(other.m_stdin);
    m_stdout = std::move(other.m_stdout);
    m_reaped = other.m_reaped;
    m_exit_code = other.m_exit_code;
    other.m_reaped = true;
    other.m_pid = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() { release_all(); }

void ChildProcess::release_all() {
  m_stdin.reset();
  m_stdout.reset();
  if (!m_reaped) {
    kill();
    wait();
  }
  m_pidfd.reset();
}

bool ChildProcess::try_reap() {
  if (m_reaped) return true;
  // By pid: the pidfd may be in non-blocking mode (it is shared with an event loop), where waitid
  // on it answers EAGAIN. The pid cannot have been reused: the child is not reaped yet.
  siginfo_t info{};
  const int rc = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG);
  if (rc != 0) {
    if (errno == ECHILD) m_reaped = true;  // reaped by somebody else: nothing left to wait for
    return m_reaped;
  }
  if (info.si_pid == 0) return false;
  m_reaped = true;
  m_exit_code = info.si_status;
  return true;
}

bool ChildProcess::kill() {
  if (m_reaped) return true;
  if (m_pidfd) return ::syscall(SYS_pidfd_send_signal, m_pidfd.get(), SIGKILL, nullptr, 0) == 0;
  return ::kill(m_pid, SIGKILL) == 0;
}

void ChildProcess::wait() {
  while (!m_reaped) {
    siginfo_t info{};
    const int rc = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED);
    if (rc == 0) {
      m_reaped = true;
      m_exit_code = info.si_status;
    } else if (errno != EINTR) {
      m_reaped = true;
    }
  }
}

}  // namespace quillet::zirvan
