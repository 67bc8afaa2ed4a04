#pragma once
// The sealed refresh-token store: one file in the app home, "desktop/quillet-refresh-token.sealed",
// holding {"v":1,"nonce":<base64>,"ct":<base64>} and a line feed. The token is sealed with
// AES-256-GCM under a key derived (HKDF-SHA-256) from this computer's hardware id, so a file from
// another computer reads as no token. All functions block; run them on the blocking pool.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillet/support/result.hpp"

namespace quillet::common {

inline constexpr const char* k_cannot_seal_empty_secret = "cannot seal empty secret";
inline constexpr const char* k_empty_hardware_uuid = "cannot derive sealing key from empty hardware UUID";
inline constexpr const char* k_random_source_failed = "OS random source failed: ";
inline constexpr const char* k_token_encryption_failed = "token encryption failed";
inline constexpr const char* k_encode_sealed_secret = "encode sealed secret: ";
inline constexpr const char* k_sealed_path_has_no_parent = "sealed token path has no parent directory";
inline constexpr const char* k_refusing_to_remove_symlink = "refusing to remove symlink: ";

using SealingKey = std::array<std::uint8_t, 32>;

/// Fills its buffer with random bytes or fails with the source's text.
using RandomSource = std::function<Result<void>(std::span<std::uint8_t>)>;
/// The kernel's random source (getrandom).
[[nodiscard]] Result<void> system_random_bytes(std::span<std::uint8_t> out);

/// App home + "desktop/quillet-refresh-token.sealed". Fails with "no home directory".
[[nodiscard]] Result<std::filesystem::path> sealed_token_path();

/// The 32-byte key for `hardware_id` (trimmed, ASCII lower-cased). Fails with
/// "cannot derive sealing key from empty hardware UUID". The caller wipes the key after use.
[[nodiscard]] Result<SealingKey> derive_sealing_key(std::string_view hardware_id);

/// Seals `token` into the sealed token file (creating the app home and "desktop" with mode 0700);
/// an existing file is replaced only when every step succeeds.
[[nodiscard]] Result<void> seal_refresh_token(std::string_view token);
/// The stored token, or nothing when there is no file or it cannot be opened on this computer
/// (the file is then left alone). Fails only for links, folders and system errors.
[[nodiscard]] Result<std::optional<std::string>> unseal_refresh_token();
/// Deletes the sealed token file; no file is success. Refuses a symbolic link.
[[nodiscard]] Result<void> remove_sealed_token();

/// The three commands. `refresh_token_save` reads the string `token` of `args` (its texts for a
/// missing or mistyped key are the dispatcher's, in case it has not checked them already) and
/// replies null; `refresh_token_load` replies the token string or null; `refresh_token_clear`
/// replies null. The other two ignore `args`. Failure texts are those of the functions above.
[[nodiscard]] Result<nlohmann::ordered_json> refresh_token_save(const nlohmann::json& args);
[[nodiscard]] Result<nlohmann::ordered_json> refresh_token_load(const nlohmann::json& args = {});
[[nodiscard]] Result<nlohmann::ordered_json> refresh_token_clear(const nlohmann::json& args = {});

// The same on an explicit file and hardware id (tests, tools).

/// Seals `token` into `file` under the key of `hardware_id`, with a nonce from `random`; creates
/// the file's folder (0700).
[[nodiscard]] Result<void> seal_token_file(const std::filesystem::path& file, std::string_view hardware_id,
                                           std::string_view token, const RandomSource& random = system_random_bytes);
/// Opens `file` with the key of `hardware_id`.
[[nodiscard]] Result<std::optional<std::string>> open_token_file(const std::filesystem::path& file,
                                                                 std::string_view hardware_id);

}  // namespace quillet::common
