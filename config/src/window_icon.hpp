#pragma once
#include <optional>
#include <span>

#include "quillet/config/application.hpp"

namespace quillet::config::detail {

/// The compiled-in PNG bytes of the window icon (the bundle's 32 by 32 icon).
[[nodiscard]] std::span<const unsigned char> window_icon_png();

/// `png` decoded to 8-bit RGBA, rows from top to bottom; nothing when it cannot be decoded.
[[nodiscard]] std::optional<Icon> decode_icon(std::span<const unsigned char> png);

}  // namespace quillet::config::detail
