#include "quillet/common/atomic_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "../internal.hpp"
#include "quillet/common/app_home.hpp"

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

// Writes, flushes and closes the new file; the descriptor is closed on every path.
Result<void> fill_and_close(int fd, std::string_view bytes) {
  auto written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = fail(os_error_text(errno));
  if (::close(fd) != 0 && written && errno != EINTR) written = fail(os_error_text(errno));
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

}  // namespace

Result<void> atomic_write(const std::filesystem::path& target, std::string_view name, std::string_view bytes) {
  const std::filesystem::path parent = target.parent_path();
  if (parent.empty() || !target.has_filename()) return fail(kPathHasNoParent);
  if (auto r = ensure_real_dir(parent); !r) return r;
  if (auto r = ensure_regular_file(target); !r) return r;

  auto uuid = detail::random_uuid_v4();
  if (!uuid) return tl::make_unexpected(uuid.error());
  const std::filesystem::path temporary = parent / ("." + std::string(name) + ".tmp." + *uuid);

  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(os_error_text(errno));
  auto result = fill_and_close(fd, bytes);
  if (result && ::rename(temporary.c_str(), target.c_str()) != 0) result = fail(os_error_text(errno));
  if (!result) {
    ::unlink(temporary.c_str());
    return result;
  }
  sync_folder(parent);
  return {};
}

Result<void> atomic_write(const std::filesystem::path& target, std::string_view bytes) {
  return atomic_write(target, target.filename().string(), bytes);
}

}  // namespace quillet::common
