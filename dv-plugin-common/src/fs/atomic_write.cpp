#include "quillet/common/atomic_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "../internal.hpp"
#include "quillet/common/app_home.hpp"
#include "quillet/common/machine_identity.hpp"
#include "quillet/common/sealed_token.hpp"

namespace quillet::common {
namespace {

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes and flushes the new file.
Result<void> fill(int fd, std::string_view bytes) {
  auto written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = fail(os_error_text(errno));
  return written;
}

// Makes the rename itself durable. Best effort: the new content is already in place, and a
// failure here must not be reported as a failed write that left the target unchanged.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::string temporary_prefix(std::string_view name) { return "." + std::string(name) + ".tmp."; }

// The 36-character form of a UUID: hex digits with hyphens at 8, 13, 18 and 23.
bool is_uuid_text(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = s[i];
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// True when `fd` is still the file linked at `path` (not removed or replaced meanwhile).
bool still_linked(int fd, const std::filesystem::path& path) {
  struct stat open_st {
  }, path_st{};
  return ::fstat(fd, &open_st) == 0 && ::lstat(path.c_str(), &path_st) == 0 && open_st.st_dev == path_st.st_dev &&
         open_st.st_ino == path_st.st_ino;
}

}  // namespace

std::size_t remove_stale_temporaries(const std::filesystem::path& folder, std::string_view name) {
  const std::string prefix = temporary_prefix(name);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view file = entry->d_name;
    if (!file.starts_with(prefix) || !is_uuid_text(file.substr(prefix.size()))) continue;
    // A writer holds its temporary locked from creation to rename: one we can lock has no writer
    // left. Links and anything but plain files are left alone.
    const int fd = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    const std::filesystem::path path = folder / file;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_linked(fd, path) &&
        ::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) {
      ++removed;
    }
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

void remove_stale_app_home_temporaries() {
  if (auto home = app_home()) remove_stale_temporaries(*home, k_fallback_file_name);
  if (auto sealed = sealed_token_path()) remove_stale_temporaries(sealed->parent_path(), sealed->filename().string());
}

Result<void> atomic_write(const std::filesystem::path& target, std::string_view name, std::string_view bytes) {
  const std::filesystem::path parent = target.parent_path();
  if (parent.empty() || !target.has_filename()) return fail(k_path_has_no_parent);
  if (auto r = ensure_real_dir(parent); !r) return r;
  if (auto r = ensure_regular_file(target); !r) return r;

  // What earlier writes of this file left behind when they were interrupted.
  remove_stale_temporaries(parent, name);

  std::filesystem::path temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    auto uuid = detail::random_uuid_v4();
    if (!uuid) return tl::make_unexpected(uuid.error());
    temporary = parent / (temporary_prefix(name) + *uuid);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(os_error_text(errno));
    // Locked until the rename, so that a clean-up never takes it for a stale one. A clean-up that
    // removed it in the moment before the lock leaves us an unlinked file: start again.
    if (::flock(fd, LOCK_EX) != 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return fail(os_error_text(error));
    }
    if (!still_linked(fd, temporary)) {
      ::close(fd);
      fd = -1;
      if (attempt == 3) return fail(os_error_text(ENOENT));
    }
  }
  auto result = fill(fd, bytes);
  // Renamed while still locked and open; closed after.
  if (result && ::rename(temporary.c_str(), target.c_str()) != 0) result = fail(os_error_text(errno));
  if (!result) ::unlink(temporary.c_str());
  ::close(fd);  // the data was flushed before the rename: a late close error changes nothing
  if (!result) return result;
  sync_folder(parent);
  return {};
}

Result<void> atomic_write(const std::filesystem::path& target, std::string_view bytes) {
  return atomic_write(target, target.filename().string(), bytes);
}

}  // namespace quillet::common
