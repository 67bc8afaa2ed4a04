// Stale runtime clean-up on Linux: a scan of /proc, SIGKILL for the matches, and a removal of the
// runs folder that works on folder descriptors so that no symbolic link is ever followed.
#include "quillet/portal/stale_cleanup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

namespace quillet::portal {
namespace {

constexpr std::size_t k_max_passes = 20;
constexpr auto k_pass_pause = std::chrono::milliseconds(100);

bool all_digits(const char* name) {
  if (*name == '\0') return false;
  for (; *name; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

// The raw command line: arguments separated by NUL bytes. Empty for kernel threads and zombies.
std::string read_cmdline(int proc_fd, const char* pid) {
  std::string path = std::string(pid) + "/cmdline";
  int fd = openat(proc_fd, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return out;
}

bool path_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-' || c == '/' || c == '~' || c == '+';
}

}  // namespace

bool names_path(std::string_view cmdline, std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (folder.empty()) return false;
  for (std::size_t at = cmdline.find(folder); at != std::string_view::npos; at = cmdline.find(folder, at + 1)) {
    const std::size_t end = at + folder.size();
    const bool starts = at == 0 || !path_name_char(cmdline[at - 1]);
    const bool ends = end == cmdline.size() || cmdline[end] == '\0' || cmdline[end] == '/';
    if (starts && ends) return true;
  }
  return false;
}

bool path_within(std::string_view path, std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (folder.empty() || path.substr(0, folder.size()) != folder) return false;
  return path.size() == folder.size() || path[folder.size()] == '/' || folder == "/";
}

namespace {

// The process's working folder as the kernel names it (" (deleted)" appended once it is gone);
// empty when it cannot be read (another user's process, a kernel thread, a process that ended).
std::string read_cwd(int proc_fd, const char* pid) {
  const std::string path = std::string(pid) + "/cwd";
  std::string target(4096, '\0');
  const ssize_t n = readlinkat(proc_fd, path.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// One pass; true when at least one process matched (whether or not the signal was delivered).
bool kill_pass(std::string_view marker, pid_t spared, uid_t owner) {
  int proc_fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc_fd < 0) return false;
  DIR* dir = fdopendir(dup(proc_fd));
  if (!dir) {
    close(proc_fd);
    return false;
  }
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    if (!all_digits(entry->d_name)) continue;
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || pid == spared) continue;
    struct stat st {};
    if (fstatat(proc_fd, entry->d_name, &st, 0) != 0 || st.st_uid != owner) continue;
    // A runtime names its run folder on its command line, or works inside it (the runtime is
    // started there; its children may name only sub-folders, or nothing at all).
    if (!names_path(read_cmdline(proc_fd, entry->d_name), marker) &&
        !path_within(read_cwd(proc_fd, entry->d_name), marker)) {
      continue;
    }
    found = true;
    kill(static_cast<pid_t>(pid), SIGKILL);
  }
  closedir(dir);
  close(proc_fd);
  return found;
}

// Empties the folder open at `dir_fd`; closes `dir_fd`.
void remove_contents(int dir_fd) {
  DIR* dir = fdopendir(dir_fd);
  if (!dir) {
    close(dir_fd);
    return;
  }
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st {};
    if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      int child = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) remove_contents(child);
      unlinkat(dirfd(dir), name, AT_REMOVEDIR);
    } else {
      unlinkat(dirfd(dir), name, 0);
    }
  }
  closedir(dir);
}

}  // namespace

std::size_t kill_stale_runtimes_for(std::string_view marker, pid_t spared, uid_t owner) {
  if (marker.empty()) return 0;
  std::size_t passes = 0;
  while (passes < k_max_passes) {
    ++passes;
    if (!kill_pass(marker, spared, owner)) break;
    std::this_thread::sleep_for(k_pass_pause);
  }
  return passes;
}

void kill_stale_runtimes(const std::filesystem::path& marker) {
  kill_stale_runtimes_for(marker.native(), getpid(), geteuid());
}

void remove_tree_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISLNK(st.st_mode)) {
    unlink(path.c_str());
    return;
  }
  if (!S_ISDIR(st.st_mode)) return;
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  remove_contents(fd);
  rmdir(path.c_str());
}

void run_stale_run_cleanup(const std::filesystem::path& runs_dir) {
  kill_stale_runtimes(runs_dir);
  remove_tree_no_follow(runs_dir);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) close(m_fd);
    m_fd = other.m_fd;
    other.m_fd = -1;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (m_fd >= 0) close(m_fd);
}

Result<std::optional<InstanceLock>> InstanceLock::try_take(const std::filesystem::path& lock_file) {
  int fd = open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int e = errno;
    return fail(std::system_category().message(e) + " (os error " + std::to_string(e) + ")");
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    close(fd);
    if (e == EWOULDBLOCK) return std::optional<InstanceLock>{};
    return fail(std::system_category().message(e) + " (os error " + std::to_string(e) + ")");
  }
  return std::optional<InstanceLock>{InstanceLock(fd)};
}

}  // namespace quillet::portal
