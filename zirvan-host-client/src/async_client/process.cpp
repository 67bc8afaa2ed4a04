// Child processes on Linux: posix_spawn with file actions (no fork of this multi-threaded process),
// a pidfd to learn of the exit without SIGCHLD and to signal the child, and waitid to reap.
#include "quillet/zirvan/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

// RAII for the spawn attribute objects.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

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
  if (options.pipe_stdin && ::pipe2(in, O_CLOEXEC) != 0) return fail(os_error(errno));
  UniqueFd in_read(in[0]);
  UniqueFd in_write(in[1]);
  if (options.pipe_stdout && ::pipe2(out, O_CLOEXEC) != 0) return fail(os_error(errno));
  UniqueFd out_read(out[0]);
  UniqueFd out_write(out[1]);

  SpawnSetup setup;
  // Standard input: our pipe or the null device; output likewise; standard error always discarded.
  if (in_read) {
    posix_spawn_file_actions_adddup2(&setup.actions, in_read.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (out_write) {
    posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Whatever else this process has open, including descriptors opened without O_CLOEXEC by
  // libraries, stays out of the child.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  if (!options.working_folder.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_folder.c_str());
  }
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args;
  args.push_back(options.executable.string());
  for (const auto& a : options.arguments) args.push_back(a);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn (not posix_spawnp): the path is used as given, never searched for.
  const int rc =
      ::posix_spawn(&pid, options.executable.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  if (rc != 0) return fail(os_error(rc));

  ChildProcess child;
  child.m_pid = pid;
  child.m_reaped = false;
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
