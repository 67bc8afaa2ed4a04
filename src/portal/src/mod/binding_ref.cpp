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

// Length of the valid UTF-8 sequence at the front of `s`, 0 when it is not one.
std::size_t utf8_length(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return len;
}

char32_t decode(std::string_view s, std::size_t len) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (len == 1) return b0;
  char32_t cp = b0 & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `text` without leading and trailing Unicode white space; none when it is not valid UTF-8.
std::optional<std::string_view> trimmed_text(std::string_view text) {
  std::size_t begin = 0, end = 0;
  bool leading = true;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8_length(text.substr(i));
    if (len == 0) return std::nullopt;
    const bool space = is_white_space(decode(text.substr(i), len));
    if (leading && space) {
      begin = i + len;
    } else if (!space) {
      leading = false;
      end = i + len;
    }
    i += len;
  }
  if (leading) return std::string_view{};
  return text.substr(begin, end - begin);
}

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
  auto text = trimmed_text(bytes);
  if (!text || !is_binding_value(*text)) return Malformed{};
  return Valid{std::string(*text)};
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
