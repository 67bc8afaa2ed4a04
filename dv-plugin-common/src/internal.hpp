#pragma once
// Helpers shared by the sources of this library; not part of its interface.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quillet/common/text.hpp"
#include "quillet/support/result.hpp"

namespace quillet::common::detail {

/// Fills `out` from the kernel's random source (getrandom). Fails with the system's text.
[[nodiscard]] Result<void> random_bytes(std::span<std::uint8_t> out);

/// A random UUID version 4 in its 36-character lower-case hyphenated form.
[[nodiscard]] Result<std::string> random_uuid_v4();

/// Length of the well-formed UTF-8 sequence at the start of `s` (not empty), or 0 when ill-formed.
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view s);

using common::is_valid_utf8;

/// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD.
inline std::string to_valid_utf8(std::string_view text) { return common::repair_utf8(text); }

/// `text` without ASCII white space (space, \t, \n, \v, \f, \r) at both ends.
[[nodiscard]] std::string_view trim_ascii(std::string_view text);

using common::trim_unicode;

/// Overwrites `size` bytes at `data` with zeros in a way the compiler keeps.
void wipe(void* data, std::size_t size);
inline void wipe(std::string& text) { wipe(text.data(), text.size()); }

}  // namespace quillet::common::detail
