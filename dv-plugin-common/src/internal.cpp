// The private helpers of this library (internal.hpp): random bytes and ids, trims, wiping.
#include <cerrno>
#include <cstdio>

#include <openssl/crypto.h>

#include "internal.hpp"
#include "quillet/common/app_home.hpp"
#include "quillet/support/random.hpp"

namespace quillet::common::detail {

Result<void> random_bytes(std::span<std::uint8_t> out) {
  // The kernel's source itself (not the replaceable one of support), failing with its errno.
  if (!support::kernel_random(out)) return fail(os_error_text(errno));
  return {};
}

Result<std::string> random_uuid_v4() {
  std::uint8_t b[16];
  if (auto r = random_bytes(b); !r) return tl::make_unexpected(r.error());
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return std::string(text, 36);
}

std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

void wipe(void* data, std::size_t size) {
  if (size != 0) OPENSSL_cleanse(data, size);
}

}  // namespace quillet::common::detail
