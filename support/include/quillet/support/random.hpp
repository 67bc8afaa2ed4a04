#pragma once
// Random values from the kernel's random source (getrandom): hexadecimal ids and keys, and the
// run token of an automation runtime. Every function may be called from any thread.
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quillet/support/base64.hpp"
#include "quillet/support/result.hpp"

namespace quillet::support {

/// The failure of the random source, as callers report it.
inline constexpr std::string_view secure_random_unavailable_text = "secure random unavailable";

/// Fills `out`; false when the source fails. Replaceable in tests (set_random_source).
using RandomSource = bool (*)(std::span<std::uint8_t> out);

/// The kernel's source: getrandom(2), waiting for the pool at boot, repeating after a signal or
/// a short read.
inline bool kernel_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

namespace detail {
inline std::atomic<RandomSource>& random_source() {
  static std::atomic<RandomSource> source{kernel_random};
  return source;
}
/// Overwrites `bytes` so that the compiler cannot drop the writes.
inline void wipe(std::span<std::uint8_t> bytes) {
  volatile std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}
inline void wipe(std::string& text) {
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
}
}  // namespace detail

/// Replaces the random source (tests); returns the previous one.
inline RandomSource set_random_source(RandomSource source) { return detail::random_source().exchange(source); }

/// Overwrites a secret text with zeros (its length is kept) before it is released.
inline void wipe_secret(std::string& text) { detail::wipe(text); }

/// Fills `out` from the random source. Fails with "secure random unavailable" (`out` is then
/// zeroed).
[[nodiscard]] inline Result<void> try_random_bytes(std::span<std::uint8_t> out) {
  if (out.empty()) return {};
  if (!detail::random_source().load()(out)) {
    detail::wipe(out);
    return fail(std::string(secure_random_unavailable_text));
  }
  return {};
}

/// `n` bytes of the random source as 2n lowercase hexadecimal digits, high nibble first. When
/// `n` is 0 the source is not asked. Fails with "secure random unavailable".
[[nodiscard]] inline Result<std::string> try_random_hex(std::size_t n) {
  std::string text;
  if (n == 0) return text;
  std::vector<std::uint8_t> bytes(n);
  if (auto drawn = try_random_bytes(bytes); !drawn) return tl::make_unexpected(drawn.error());
  static constexpr char digits[] = "0123456789abcdef";
  text.reserve(2 * n);
  for (std::uint8_t b : bytes) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0x0F]);
  }
  detail::wipe(bytes);
  return text;
}

/// The failure of random_hex: the program has no way on without the random source.
struct RandomSourceFailure : std::runtime_error {
  RandomSourceFailure() : std::runtime_error("OS random source: " + std::string(secure_random_unavailable_text)) {}
};

/// try_random_hex for callers without a failure path (run handles, idempotency keys, binding
/// values); throws RandomSourceFailure when the source fails, which ends the calling command or
/// task as a fault.
[[nodiscard]] inline std::string random_hex(std::size_t n) {
  auto text = try_random_hex(n);
  if (!text) throw RandomSourceFailure();
  return std::move(*text);
}

/// 32 bytes of the random source as 43 characters of URL-safe base64 without padding (RFC 4648
/// section 5). The bytes are wiped after encoding, also on failure. Fails with "secure random
/// unavailable".
[[nodiscard]] inline Result<std::string> random_run_token() {
  std::uint8_t bytes[32];
  if (auto drawn = try_random_bytes(bytes); !drawn) return tl::make_unexpected(drawn.error());
  std::string token = base64url_encode(bytes);
  detail::wipe(bytes);
  return token;
}

}  // namespace quillet::support
