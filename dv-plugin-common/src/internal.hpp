#pragma once
// Helpers shared by the sources of this library; not part of its interface.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quillet/support/result.hpp"

namespace quillet::common::detail {

/// Fills `out` from the kernel's random source (getrandom). Fails with the system's text.
[[nodiscard]] Result<void> random_bytes(std::span<std::uint8_t> out);

/// A random UUID version 4 in its 36-character lower-case hyphenated form.
[[nodiscard]] Result<std::string> random_uuid_v4();

/// `text` without ASCII white space (space, \t, \n, \v, \f, \r) at both ends.
[[nodiscard]] std::string_view trim_ascii(std::string_view text);

/// Overwrites `size` bytes at `data` with zeros in a way the compiler keeps.
void wipe(void* data, std::size_t size);
inline void wipe(std::string& text) { wipe(text.data(), text.size()); }

}  // namespace quillet::common::detail
