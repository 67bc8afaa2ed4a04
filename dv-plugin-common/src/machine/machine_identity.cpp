/*
 * Works out the identity of this machine and keeps it for the life of the process.
 * machine_identity holds the cache mutex and, until a call succeeds, runs compute_identity: the
 * system's machine-id files come first, and only when they give nothing is a random id read or
 * created in the app home under a file lock. The raw id is hashed into machine_id and also kept in
 * hardware_uuid, from which the token sealing derives its key.
 */
#include "quillet/common/machine_identity.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>

#include <openssl/evp.h>

#include "../internal.hpp"
#include "quillet/common/app_home.hpp"
#include "quillet/common/atomic_write.hpp"
#include "quillet/common/text.hpp"

namespace quillet::common {
namespace {

constexpr const char* k_fallback_name = k_fallback_file_name;
constexpr const char* k_lock_name = ".machine-id-fallback.lock";
// Bigger than any id file; keeps a stray huge file from being read whole.
constexpr std::size_t k_max_id_file_bytes = 64 * 1024;

enum class ReadOutcome { ok, missing, failed };

// Reads at most `limit` bytes of `path` without following a final link.
ReadOutcome read_small_file(const std::filesystem::path& path, std::size_t limit, bool follow, std::string& out,
                            int& error) {
  // O_NONBLOCK keeps the open from hanging when the path is a pipe. With `follow` false, a symlink
  // at the end of the path fails with ELOOP and is reported as `failed`.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    error = errno;
    return error == ENOENT ? ReadOutcome::missing : ReadOutcome::failed;
  }
  out.clear();
  char buffer[4096];
  while (out.size() < limit) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      ::close(fd);
      return ReadOutcome::failed;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ReadOutcome::ok;
}

// Tried in this order; the first file with non-blank content wins.
const std::array<std::filesystem::path, 2> k_machine_id_files = {"/etc/machine-id", "/var/lib/dbus/machine-id"};

struct IdentityCache {
  std::mutex mutex;
  // Set only by a success, so a call after an ordinary error computes again.
  std::optional<MachineIdentity> identity;
  bool poisoned = false;
};

IdentityCache& cache() {
  static IdentityCache instance;
  return instance;
}

Result<MachineIdentity> compute_identity() {
  std::string hardware_id;
  if (auto read = read_hardware_id(k_machine_id_files)) {
    hardware_id = std::move(*read);
  } else {
    auto home = app_home();
    if (!home) return tl::make_unexpected(home.error());
    auto fallback = locked_fallback_id(*home);
    if (!fallback) return tl::make_unexpected(fallback.error());
    hardware_id = std::move(*fallback);
  }
  MachineIdentity identity;
  identity.machine_id = machine_id_for(hardware_id);
  identity.hardware_uuid = std::move(hardware_id);
  identity.label = device_label();
  identity.client_kind = "desktop";
  return identity;
}

}  // namespace

// SHA-256 over a fixed prefix and the trimmed, lower-cased id, written as 64 hex digits; "ABC\n"
// and "abc" therefore give the same result. Changing the prefix or the normalisation changes the
// id of every machine.
std::string machine_id_for(std::string_view hardware_id) {
  std::string input = "dv-machine-id-v1:linux:";
  input += trim_unicode(hardware_id);
  for (char& c : input) c = ascii_lower(c);  // in place: only `input` holds the id, and it is wiped
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha256(), nullptr);
  detail::wipe(input);
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(k_hex[digest[i] >> 4]);
    hex.push_back(k_hex[digest[i] & 0x0F]);
  }
  return hex;
}

// Skips a file that is missing, unreadable or blank, and returns nothing only when no file yields
// an id.
std::optional<std::string> read_hardware_id(std::span<const std::filesystem::path> files) {
  for (const auto& file : files) {
    std::string content;
    int error = 0;
    if (read_small_file(file, k_max_id_file_bytes, true, content, error) != ReadOutcome::ok) continue;
    const std::string text = repair_utf8(content);
    const std::string_view id = trim_unicode(text);
    if (!id.empty()) return std::string(id);
  }
  return std::nullopt;
}

// Call it with the lock of locked_fallback_id held, or two processes could each create an id. A
// file that is unreadable, blank or not UTF-8 is replaced by a new UUID; the sealing key changes
// with it, so a token sealed under the old id no longer opens.
Result<std::string> load_or_create_fallback_id(const std::filesystem::path& app_home) {
  const std::filesystem::path path = app_home / k_fallback_name;
  if (auto r = ensure_regular_file(path); !r) return tl::make_unexpected(r.error());
  std::string content;
  int error = 0;
  if (read_small_file(path, k_max_id_file_bytes, false, content, error) == ReadOutcome::ok && is_valid_utf8(content)) {
    const std::string_view id = trim_unicode(content);
    if (!id.empty()) return std::string(id);
  }
  auto uuid = detail::random_uuid_v4();
  if (!uuid) return tl::make_unexpected(uuid.error());
  if (auto r = atomic_write(path, k_fallback_name, *uuid + "\n"); !r) return tl::make_unexpected(r.error());
  return *uuid;
}

// The directory must exist before the lock, since the lock file lives in it. A process that waited
// for the lock finds the id written by the first one and reads it instead of creating its own.
Result<std::string> locked_fallback_id(const std::filesystem::path& app_home) {
  if (auto r = ensure_real_dir(app_home); !r) return tl::make_unexpected(r.error());
  if (auto r = create_private_dirs(app_home); !r) return tl::make_unexpected(r.error());
  const std::filesystem::path lock_path = app_home / k_lock_name;
  if (auto r = ensure_regular_file(lock_path); !r) return tl::make_unexpected(r.error());
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(os_error_text(errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    return fail(os_error_text(error));
  }
  auto id = load_or_create_fallback_id(app_home);
  (void)::flock(fd, LOCK_UN);
  ::close(fd);
  return id;
}

// The mutex stays held during the computation, so threads calling at the same time wait and share
// one result. The caller gets a copy and can wipe it without touching the cache.
Result<MachineIdentity> machine_identity() {
  IdentityCache& c = cache();
  std::lock_guard lock(c.mutex);
  if (c.poisoned) return fail(k_identity_lock_poisoned);
  if (c.identity) return *c.identity;
  try {
    auto computed = compute_identity();
    if (!computed) return computed;
    c.identity = *computed;
    return computed;
  } catch (...) {
    // A computation that ended abnormally leaves the cache unusable for the process's life.
    c.poisoned = true;
    throw;
  }
}

// Leaves out hardware_uuid, which must not reach the reply because the sealing key is derived from
// it.
nlohmann::ordered_json identity_reply(const MachineIdentity& identity) {
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["machineId"] = identity.machine_id;
  reply["label"] = identity.label;
  reply["clientKind"] = identity.client_kind;
  return reply;
}

Result<nlohmann::ordered_json> machine_identity_command(const nlohmann::json&) {
  auto identity = machine_identity();
  if (!identity) return tl::make_unexpected(identity.error());
  detail::wipe(identity->hardware_uuid);
  return identity_reply(*identity);
}

}  // namespace quillet::common
