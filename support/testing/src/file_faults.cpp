// rename(2) and unlinkat(2) of the test program, with the faults of file_faults.hpp. Each call
// without a fault goes to the C library's own function, found once through dlsym.
#include "quillet/testing/file_faults.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::mutex g_mutex;
std::string g_rename_folder;   // guarded by g_mutex
std::string g_removal_folder;  // guarded by g_mutex

std::string folder_text(const std::filesystem::path& folder) {
  // Empty text is the "no fault" state that both replaced calls test for.
  if (folder.empty()) return {};
  // The real path, as /proc/self/fd names a folder.
  return std::filesystem::weakly_canonical(std::filesystem::absolute(folder)).string();
}

bool inside(const std::string& path, const std::string& folder) {
  // The slash test keeps /tmp/ab from counting as inside /tmp/a. The folder itself is not inside
  // either.
  return !folder.empty() && path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}
bool at_or_inside(const std::string& path, const std::string& folder) {
  return !folder.empty() && (path == folder || inside(path, folder));
}

std::string absolute_text(const char* path) {
  std::error_code ec;
  // The target of a rename often does not exist yet; weakly_canonical resolves links in the part
  // that does and appends the rest.
  auto full = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  return ec ? std::string(path) : full.string();
}

std::string folder_of_fd(int fd) {
  if (fd == AT_FDCWD) return std::filesystem::current_path().string();
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  // An empty answer matches no folder, so a descriptor that cannot be resolved leads to the real
  // call.
  return ec ? std::string() : target.string();
}

template <class F>
F real(const char* name) {
  // RTLD_NEXT looks past this program's own definition. A default lookup could find the
  // replacement itself, which would then call itself without end.
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace quillet::testing {

void fail_renames_into(const std::filesystem::path& folder) {
  std::lock_guard lock(g_mutex);
  g_rename_folder = folder_text(folder);
}

void refuse_removal_under(const std::filesystem::path& folder) {
  std::lock_guard lock(g_mutex);
  g_removal_folder = folder_text(folder);
}

}  // namespace quillet::testing

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto real_rename = real<int (*)(const char*, const char*)>("rename");
  {
    // The inner block releases the lock before the real call, so the mutex covers only the reading
    // of the fault.
    std::lock_guard lock(g_mutex);
    // Only the target counts: moving a file out of the folder still works.
    if (!g_rename_folder.empty() && inside(absolute_text(to), g_rename_folder)) {
      errno = EACCES;
      return -1;
    }
  }
  return real_rename(from, to);
}

extern "C" int unlinkat(int dirfd, const char* name, int flags) noexcept {
  static const auto real_unlinkat = real<int (*)(int, const char*, int)>("unlinkat");
  {
    std::lock_guard lock(g_mutex);
    if (!g_removal_folder.empty()) {
      // unlinkat ignores dirfd when the name is absolute, so the folder then comes from the name.
      const std::string folder =
          name[0] == '/' ? std::filesystem::path(name).parent_path().string() : folder_of_fd(dirfd);
      // An entry directly in the refused folder has that very folder as its parent, hence "at or
      // inside", where rename compares the full target path.
      if (at_or_inside(folder, g_removal_folder)) {
        errno = EACCES;
        return -1;
      }
    }
  }
  return real_unlinkat(dirfd, name, flags);
}
