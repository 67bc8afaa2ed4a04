#include "quillet/portal/binding_ref.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include "quillet/common/app_home.hpp"
#include "quillet/common/text.hpp"
#include "quillet/support/random.hpp"

namespace quillet::portal {
namespace {

// A stored value is 87 bytes; anything much longer is not one.
constexpr std::size_t k_max_file_bytes = 64 * 1024;
// Re-reads of a file another caller has just created, and the pause between them.
constexpr int k_reread_attempts = 5;
constexpr std::chrono::milliseconds k_reread_pause{20};

struct Missing {};
struct Unreadable {
  std::string text;
};
// A symbolic link, a file too big, or bytes that are not UTF-8 text of the right form.
struct Malformed {};
struct Valid {
  std::string value;
};
using Stored = std::variant<Missing, Unreadable, Malformed, Valid>;

// Reads the binding file without following a link at its name.
Stored read_stored(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return Missing{};
    if (errno == ELOOP) return Malformed{};
    return Unreadable{common::os_error_text(errno)};
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return Unreadable{common::os_error_text(error)};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Unreadable{common::os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL)};
  }
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return Unreadable{common::os_error_text(error)};
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > k_max_file_bytes) {
      ::close(fd);
      return Malformed{};
    }
  }
  ::close(fd);
  if (!common::is_valid_utf8(bytes)) return Malformed{};
  const std::string_view text = common::trim_unicode(bytes);
  if (!is_binding_value(text)) return Malformed{};
  return Valid{std::string(text)};
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// An exclusive lock on the binding folder for one request, so that overlapping requests of this
// program never see each other's file half written (and remove it as malformed).
class FolderLock {
 public:
  static Result<FolderLock> take(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(common::os_error_text(errno));
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return fail(common::os_error_text(error));
    }
    return FolderLock(fd);
  }
  FolderLock(FolderLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  FolderLock& operator=(FolderLock&&) = delete;
  ~FolderLock() {
    if (m_fd >= 0) ::close(m_fd);
  }

 private:
  explicit FolderLock(int fd) : m_fd(fd) {}
  int m_fd;
};

enum class Created { written, exists };

// Creates the file with `value`; never opens an existing name (nor a link at it).
Result<Created> create_new(const std::filesystem::path& file, const std::string& value) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return Created::exists;
    return fail(common::os_error_text(errno));
  }
  if (!write_all(fd, value) || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(file.c_str());
    return fail(common::os_error_text(error));
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(file.c_str());
    return fail(common::os_error_text(error));
  }
  sync_folder(file.parent_path());
  return Created::written;
}

}  // namespace

bool is_binding_value(std::string_view text) {
  if (text.size() != binding_value_length || text.substr(0, binding_prefix.size()) != binding_prefix) return false;
  return std::all_of(text.begin() + binding_prefix.size(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string binding_file_name(std::string_view user_id) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(user_id.data(), user_id.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string name;
  for (unsigned int i = 0; i < 16; ++i) {
    name.push_back(digits[digest[i] >> 4]);
    name.push_back(digits[digest[i] & 0x0F]);
  }
  return name;
}

Result<std::string> binding_ref(const std::filesystem::path& data_dir, std::string_view user_id) {
  const std::filesystem::path folder = data_dir / binding_folder_name;
  const std::filesystem::path file = folder / binding_file_name(user_id);

  if (auto made = common::create_private_dirs(folder); !made) return tl::make_unexpected(made.error());
  auto lock = FolderLock::take(folder);
  if (!lock) return tl::make_unexpected(lock.error());

  Stored stored = read_stored(file);
  if (auto* valid = std::get_if<Valid>(&stored)) return std::move(valid->value);
  if (std::holds_alternative<Malformed>(stored)) {
    // A link is removed itself, never what it points to.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return fail(common::os_error_text(errno));
  }

  std::string value = std::string(binding_prefix) + support::random_hex(32);
  auto created = create_new(file, value);
  if (!created) return tl::make_unexpected(created.error());
  if (*created == Created::written) return value;

  // Another program created the file in between: its value is the one kept. It may still be
  // writing it, so a file not of the right form yet is read again after a pause.
  for (int attempt = 1;; ++attempt) {
    Stored winner = read_stored(file);
    if (auto* valid = std::get_if<Valid>(&winner)) return std::move(valid->value);
    if (auto* unreadable = std::get_if<Unreadable>(&winner)) return fail(std::move(unreadable->text));
    if (attempt == k_reread_attempts) {
      if (std::holds_alternative<Missing>(winner)) return fail(common::os_error_text(ENOENT));
      // Left half written by a caller that stopped: the next request replaces it.
      return fail("the binding file is not a binding reference: " + file.string());
    }
    std::this_thread::sleep_for(k_reread_pause);
  }
}

}  // namespace quillet::portal
