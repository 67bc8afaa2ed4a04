/*
 * Decides whether downloaded bytes were signed by the configured key. The key text is decoded into
 * an id and an Ed25519 key, and the signature file is split into lines whose base64 parts are
 * checked for exact size before their fields are read. Two checks with the same key follow: one
 * over the contents or their hash, one over that signature joined with the trusted comment.
 * OpenSSL does the cryptography, and an error inside it counts as a failed check.
 */
#include "quillet/update/minisign.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include <openssl/evp.h>

#include "quillet/support/base64.hpp"

namespace quillet::update {
namespace {

constexpr std::string_view k_untrusted = "untrusted comment:";
// The trailing space belongs to the prefix: what follows it is exactly the comment text that the
// global signature covers.
constexpr std::string_view k_trusted = "trusted comment: ";

// Splits on '\n', dropping a '\r' before it; a final line break gives no empty last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b", while
  // "a\n\n" gives "a" and an empty line.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

bool ed25519_verify(const MinisignPublicKey& key, std::span<const std::uint8_t> sig,
                    std::span<const std::uint8_t> message) {
  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()), &EVP_PKEY_free);
  MdCtxPtr ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!pkey || !ctx) return false;
  // No digest is named because Ed25519 does its own hashing; OpenSSL then accepts only the
  // one-shot EVP_DigestVerify for it.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // An empty span may carry a null pointer, which OpenSSL refuses even with length 0.
  static const std::uint8_t empty = 0;
  const std::uint8_t* data = message.empty() ? &empty : message.data();
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), data, message.size()) == 1;
}

std::optional<std::vector<std::uint8_t>> blake2b512(std::span<const std::uint8_t> bytes) {
  MdCtxPtr ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::vector<std::uint8_t> out(64);
  unsigned int len = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != 64)
    return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) { return support::base64_decode(text); }

std::string encode_base64(std::span<const std::uint8_t> bytes) { return support::base64_encode(bytes); }

Result<MinisignPublicKey> parse_public_key(std::string_view configured) {
  auto decoded = decode_base64(configured);
  if (!decoded) return fail(std::string(k_invalid_public_key));
  std::vector<std::uint8_t> raw;
  const std::string_view file(reinterpret_cast<const char*>(decoded->data()), decoded->size());
  // Decoding once yields either the text of a key file, whose second line needs another decoding,
  // or the raw key itself.
  if (file.starts_with(k_untrusted)) {
    auto lines = lines_of(file);
    if (lines.size() != 2) return fail(std::string(k_invalid_public_key));
    auto key_line = decode_base64(lines[1]);
    if (!key_line) return fail(std::string(k_invalid_public_key));
    raw = std::move(*key_line);
  } else {
    raw = std::move(*decoded);
  }
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets 2
  // and 10 below.
  if (raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd') return fail(std::string(k_invalid_public_key));
  MinisignPublicKey key;
  std::copy_n(raw.begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw.begin() + 10, 32, key.key.begin());
  return key;
}

Result<void> verify_minisign(const MinisignPublicKey& key, std::string_view signature_file,
                             std::span<const std::uint8_t> bytes) {
  auto lines = lines_of(signature_file);
  if (lines.size() != 4 || !lines[0].starts_with(k_untrusted) || !lines[2].starts_with(k_trusted))
    return fail(std::string(k_invalid_signature));
  auto sig = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature. The global
  // signature is the bare 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return fail(std::string(k_invalid_signature));

  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return fail(std::string(k_invalid_signature));
  // Compared before the signature so that another key gets its own message. A matching id proves
  // nothing by itself; the checks below do.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2)) return fail(std::string(k_other_key));

  const std::span<const std::uint8_t> signature(sig->data() + 10, 64);
  if (prehashed) {
    auto digest = blake2b512(bytes);
    if (!digest || !ed25519_verify(key, signature, *digest)) return fail(std::string(k_signature_mismatch));
  } else if (!ed25519_verify(key, signature, bytes)) {
    return fail(std::string(k_signature_mismatch));
  }

  const std::string_view comment = lines[2].substr(k_trusted.size());
  // The signed message is the 64 raw signature bytes followed by the comment without its prefix,
  // so a 20-byte comment gives 84 bytes. This ties the comment to this signature, and one copied
  // from another signature file fails. The untrusted comment in the first line is covered by
  // neither check.
  std::vector<std::uint8_t> signed_comment(signature.begin(), signature.end());
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (!ed25519_verify(key, *global, signed_comment)) return fail(std::string(k_comment_mismatch));
  return {};
}

}  // namespace quillet::update
