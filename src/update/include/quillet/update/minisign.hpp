#pragma once
// Checking minisign signatures: the public key, the signature file, and the Ed25519 check of a
// file's bytes (over their BLAKE2b-512 hash for prehashed signatures) and of the trusted comment.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillet/support/result.hpp"

namespace quillet::update {

inline constexpr std::string_view k_invalid_public_key = "invalid update public key";
inline constexpr std::string_view k_invalid_signature = "invalid update signature";
inline constexpr std::string_view k_other_key = "the update was signed with another key";
inline constexpr std::string_view k_signature_mismatch = "the update's signature does not match its contents";
inline constexpr std::string_view k_comment_mismatch = "the update signature's trusted comment has been altered";

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

/// Standard base64 with padding; nothing for any other character or a bad length.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);
[[nodiscard]] std::string encode_base64(std::span<const std::uint8_t> bytes);

/// Reads a public key given as base64 of the public-key file (comment line and key line), or as
/// the key line alone. Fails with k_invalid_public_key.
[[nodiscard]] Result<MinisignPublicKey> parse_public_key(std::string_view configured);

/// Checks `signature_file` (the four lines of a signature file) for `bytes`: the key id must be
/// the key's, the signature must hold for the bytes ("ED": over their BLAKE2b-512 hash; "Ed":
/// over the bytes), and the global signature must hold for the signature and the trusted
/// comment. Fails with one of the texts above. Any thread.
[[nodiscard]] Result<void> verify_minisign(const MinisignPublicKey& key, std::string_view signature_file,
                                           std::span<const std::uint8_t> bytes);

}  // namespace quillet::update
