/*
 * Stores a refresh token on disk, encrypted under a key that is derived again from the machine's
 * hardware id at each use and never written out. Saving runs HKDF, encrypts with AES-256-GCM under
 * a fresh nonce, and writes a one-line JSON object with version, nonce and ciphertext through
 * atomic_write. Loading takes the same steps backwards, and a file that is absent, malformed or
 * sealed under another id counts as no token rather than an error. The three refresh_token_
 * commands wrap save, load and remove, and answer null when there is nothing to return.
 */
#include "quillet/common/sealed_token.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include "../internal.hpp"
#include "quillet/common/app_home.hpp"
#include "quillet/common/atomic_write.hpp"
#include "quillet/common/machine_identity.hpp"
#include "quillet/common/text.hpp"
#include "quillet/support/base64.hpp"
#include "quillet/support/json_read.hpp"

namespace quillet::common {
namespace {

// Fixed inputs of the key derivation. A token sealed under other values reads as no token, so
// these must never change from one version to the next.
constexpr std::string_view k_seal_salt = "quillet-seal";                    // 12 bytes
constexpr std::string_view k_seal_info = "quillet:refresh-token:aes256v1";  // 30 bytes
// Fails the build if an edit changes the length of either input.
static_assert(k_seal_salt.size() == 12 && k_seal_info.size() == 30);

// GCM's usual nonce length; parse_payload accepts no other.
constexpr std::size_t k_nonce_bytes = 12;
// The tag is stored straight after the ciphertext, inside the same "ct" value.
constexpr std::size_t k_tag_bytes = 16;
constexpr int k_format_version = 1;
constexpr const char* k_sealed_file_name = "quillet-refresh-token.sealed";

using Bytes = std::vector<std::uint8_t>;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Wipes a key when it goes out of scope, on every path.
struct KeyGuard {
  // A reference, so the guard must be declared after the key and end before it.
  SealingKey& key;
  ~KeyGuard() { detail::wipe(key.data(), key.size()); }
};

// Returns the ciphertext followed by the tag. GCM does not pad, so a 5-byte token gives 5 + 16 =
// 21 bytes, which become 28 base64 characters in the file.
Result<Bytes> encrypt(const SealingKey& key, const std::uint8_t* nonce, std::string_view plaintext) {
  // OpenSSL takes lengths as int; the bound keeps the cast below and the sum with the tag within
  // range.
  if (plaintext.size() > static_cast<std::size_t>(INT_MAX) - k_tag_bytes) return fail(k_token_encryption_failed);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  Bytes out(plaintext.size() + k_tag_bytes);
  int len = 0, final_len = 0;
  // The order matters: choose the cipher, set the nonce length, and only then pass key and nonce.
  // The tag can be fetched only after the final step.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(k_nonce_bytes), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(k_tag_bytes),
                          out.data() + plaintext.size()) != 1) {
    return fail(k_token_encryption_failed);
  }
  return out;
}

// The plaintext, or nothing when the tag does not match. The caller wipes the result.
std::optional<std::string> decrypt(const SealingKey& key, const Bytes& nonce, const Bytes& sealed) {
  // Anything shorter than a tag cannot be valid, and the check keeps the subtraction below from
  // wrapping around. Exactly 16 bytes means an empty plaintext.
  if (sealed.size() < k_tag_bytes || sealed.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const std::size_t ct_size = sealed.size() - k_tag_bytes;
  std::string plain(ct_size, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  std::uint8_t tag[k_tag_bytes];
  std::copy(sealed.end() - k_tag_bytes, sealed.end(), tag);
  int len = 0, final_len = 0;
  // Gives OpenSSL a real output address when the ciphertext is empty, and serves the final step,
  // which adds no bytes in GCM.
  unsigned char scratch[16];
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(k_nonce_bytes), nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
      EVP_DecryptUpdate(ctx.get(), ct_size ? reinterpret_cast<unsigned char*>(plain.data()) : scratch, &len,
                        sealed.data(), static_cast<int>(ct_size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(k_tag_bytes), tag) == 1 &&
      // The tag comparison inside the final step takes the same time wherever the tags differ.
      EVP_DecryptFinal_ex(ctx.get(), scratch, &final_len) == 1;
  // The plaintext is already in `plain` before the tag is checked, so on a mismatch it must be
  // wiped and not returned.
  if (!ok) {
    detail::wipe(plain);
    return std::nullopt;
  }
  return plain;
}

// Reads the sealed payload strictly: one JSON object, no duplicate keys, nothing after it.
struct Payload {
  Bytes nonce;
  Bytes sealed;
};

// Any deviation gives nothing, which open_token_file turns into "no token". Fields other than the
// three read here are ignored.
std::optional<Payload> parse_payload(std::string_view content) {
  auto read = json::parse_bounded(content, json::k_max_depth, json::Keys::unique_outermost);
  if (!read || !read->is_object()) return std::nullopt;
  const nlohmann::json& json = *read;
  const auto v = json.find("v"), nonce = json.find("nonce"), ct = json.find("ct");
  if (v == json.end() || nonce == json.end() || ct == json.end()) return std::nullopt;
  // The type test comes first because the comparison alone would also accept 1.0.
  if (!(v->is_number_integer() && *v == k_format_version)) return std::nullopt;
  if (!nonce->is_string() || !ct->is_string()) return std::nullopt;
  auto nonce_bytes = support::base64_decode(trim_unicode(nonce->get_ref<const std::string&>()));
  // decrypt reads exactly 12 bytes from this buffer without checking its size, so the length has
  // to be settled here.
  if (!nonce_bytes || nonce_bytes->size() != k_nonce_bytes) return std::nullopt;
  auto sealed = support::base64_decode(trim_unicode(ct->get_ref<const std::string&>()));
  if (!sealed) return std::nullopt;
  return Payload{std::move(*nonce_bytes), std::move(*sealed)};
}

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

}  // namespace

Result<std::filesystem::path> sealed_token_path() {
  auto home = app_home();
  if (!home) return tl::make_unexpected(home.error());
  return *home / "desktop" / k_sealed_file_name;
}

// Normalises the id as machine_id_for does, so case and surrounding white space do not change the
// key. An id that is blank after trimming is refused, as it would give the same key on every
// machine.
Result<SealingKey> derive_sealing_key(std::string_view hardware_id) {
  std::string material(trim_unicode(hardware_id));
  for (char& c : material) c = ascii_lower(c);  // in place: only `material` holds the id, and it is wiped
  if (material.empty()) return fail(k_empty_hardware_uuid);
  SealingKey key{};
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  // These entries point into `material` and do not copy it, so it may be wiped only after the
  // derivation.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, material.data(), material.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(k_seal_salt.data()), k_seal_salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(k_seal_info.data()), k_seal_info.size()),
      OSSL_PARAM_construct_end()};
  const bool ok = ctx != nullptr && EVP_KDF_derive(ctx, key.data(), key.size(), params) == 1;
  // Both free functions accept null, so this also covers a failed fetch or context.
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  detail::wipe(material);
  if (!ok) {
    detail::wipe(key.data(), key.size());
    return fail("sealing key derivation failed");
  }
  return key;
}

Result<void> system_random_bytes(std::span<std::uint8_t> out) { return detail::random_bytes(out); }

// Everything that can fail without touching the disk comes first: key, nonce, encryption and
// encoding. An error there leaves an existing sealed file as it was.
Result<void> seal_token_file(const std::filesystem::path& file, std::string_view hardware_id, std::string_view token,
                             const RandomSource& random) {
  if (token.empty()) return fail(k_cannot_seal_empty_secret);
  auto key = derive_sealing_key(hardware_id);
  if (!key) return tl::make_unexpected(key.error());
  Bytes sealed;
  std::uint8_t nonce[k_nonce_bytes];
  {
    // Wipes the key at the end of this block, before any file work, and also on the early returns.
    KeyGuard guard{*key};
    // The key is the same for every save on a machine, so each save needs a new nonce; repeating
    // one under the same key breaks GCM's secrecy and its tag.
    if (auto r = random(nonce); !r) return fail(k_random_source_failed + r.error().text);
    auto encrypted = encrypt(*key, nonce, token);
    if (!encrypted) return tl::make_unexpected(encrypted.error());
    sealed = std::move(*encrypted);
  }

  std::string payload;
  try {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["v"] = k_format_version;
    json["nonce"] = support::base64_encode(std::span<const std::uint8_t>(nonce, k_nonce_bytes));
    json["ct"] = support::base64_encode(sealed);
    payload = json.dump() + "\n";
  } catch (const std::exception& e) {
    return fail(k_encode_sealed_secret + std::string(e.what()));
  }

  const std::filesystem::path parent = file.parent_path();
  if (parent.empty()) return fail(k_sealed_path_has_no_parent);
  // For the path from sealed_token_path this is the app home, one level above "desktop"; both
  // levels are checked before anything is created.
  if (const auto home = parent.parent_path(); !home.empty()) {
    if (auto r = ensure_real_dir(home); !r) return r;
  }
  if (auto r = ensure_real_dir(parent); !r) return r;
  if (auto r = create_private_dirs(parent); !r) return r;
  if (auto r = ensure_regular_file(file); !r) return r;
  return atomic_write(file, file.has_filename() ? file.filename().string() : "sealed", payload);
}

// Has three outcomes: an error when the file cannot be examined or read, or is a link or
// directory; an empty optional when there is no usable token; otherwise the token.
Result<std::optional<std::string>> open_token_file(const std::filesystem::path& file, std::string_view hardware_id) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(os_error_text(errno));
  }
  if (S_ISLNK(st.st_mode)) return fail(k_refusing_symlink + file.string());
  if (S_ISDIR(st.st_mode)) return fail(k_refusing_non_regular_file + file.string());

  // No following a link swapped in since the check, and no waiting on a pipe put in its place.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // The file can vanish between lstat and open; that is the same as never having existed.
    if (errno == ENOENT) return std::optional<std::string>();
    if (errno == ELOOP) return fail(k_refusing_symlink + file.string());
    return fail(os_error_text(errno));
  }
  std::string content;
  {
    FdCloser closer{fd};
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // With O_NONBLOCK a pipe without data reports EAGAIN; stop there and let the parser judge
      // what was read.
      if (n < 0 && errno == EAGAIN) break;
      if (n < 0) return fail(os_error_text(errno));
      if (n == 0) break;
      content.append(buffer, static_cast<std::size_t>(n));
    }
  }

  const auto payload = parse_payload(content);
  if (!payload) return std::optional<std::string>();
  auto key = derive_sealing_key(hardware_id);
  // A blank hardware id ends here too: on loading it means no token, while on saving it is an
  // error.
  if (!key) return std::optional<std::string>();
  std::optional<std::string> plain;
  {
    KeyGuard guard{*key};
    plain = decrypt(*key, payload->nonce, payload->sealed);
  }
  if (!plain) return std::optional<std::string>();
  std::optional<std::string> token;
  // The token is a separate copy, so wiping `plain` below does not affect it. Empty or non-UTF-8
  // plaintext leaves it unset.
  if (!plain->empty() && is_valid_utf8(*plain)) token = std::string(*plain);
  detail::wipe(*plain);
  return token;
}

Result<void> seal_refresh_token(std::string_view token) {
  auto path = sealed_token_path();
  if (!path) return tl::make_unexpected(path.error());
  auto identity = machine_identity();
  if (!identity) return tl::make_unexpected(identity.error());
  auto sealed = seal_token_file(*path, identity->hardware_uuid, token);
  // Clears only this call's copy of the id, on success and failure alike; the cache in
  // machine_identity keeps its own.
  detail::wipe(identity->hardware_uuid);
  return sealed;
}

Result<std::optional<std::string>> unseal_refresh_token() {
  auto path = sealed_token_path();
  if (!path) return tl::make_unexpected(path.error());
  auto identity = machine_identity();
  if (!identity) return tl::make_unexpected(identity.error());
  auto token = open_token_file(*path, identity->hardware_uuid);
  detail::wipe(identity->hardware_uuid);
  return token;
}

// Safe to repeat: a file that is already gone counts as success, whether lstat or unlink notices
// it. A symlink is reported and left in place.
Result<void> remove_sealed_token() {
  auto path = sealed_token_path();
  if (!path) return tl::make_unexpected(path.error());
  struct stat st {};
  if (::lstat(path->c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(os_error_text(errno));
  }
  if (S_ISLNK(st.st_mode)) return fail(k_refusing_to_remove_symlink + path->string());
  if (::unlink(path->c_str()) != 0) {
    if (errno == ENOENT) return {};
    return fail(os_error_text(errno));
  }
  return {};
}

Result<nlohmann::ordered_json> refresh_token_save(const nlohmann::json& args) {
  if (!args.is_object() || !args.contains("token")) {
    return fail("command refresh_token_save missing required key token");
  }
  // `args` is const, where operator[] requires the key to exist; the check above ensures that.
  const auto& token = args["token"];
  if (!token.is_string()) {
    return fail("invalid args `token` for command `refresh_token_save`: invalid type: " +
                std::string(token.type_name()) + ", expected a string");
  }
  if (auto r = seal_refresh_token(token.get_ref<const std::string&>()); !r) return tl::make_unexpected(r.error());
  return nlohmann::ordered_json(nullptr);
}

Result<nlohmann::ordered_json> refresh_token_load(const nlohmann::json&) {
  auto token = unseal_refresh_token();
  if (!token) return tl::make_unexpected(token.error());
  // The outer result holds the error and the inner optional the absence of a token, so a missing
  // token is answered with null and not as a failure.
  if (!*token) return nlohmann::ordered_json(nullptr);
  nlohmann::ordered_json reply = std::move(**token);
  return reply;
}

Result<nlohmann::ordered_json> refresh_token_clear(const nlohmann::json&) {
  if (auto r = remove_sealed_token(); !r) return tl::make_unexpected(r.error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace quillet::common
