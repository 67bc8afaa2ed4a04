#pragma once
// Decoding of a reply's content coding (gzip, deflate, br). The engine hands raw bytes on and
// decodes them here, so that it knows whether a compressed body reached the end of its stream and
// can choose the thread that decodes a large one.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quillet/support/result.hpp"

namespace quillet::support::detail {

enum class Coding { gzip, deflate, br };

/// The coding named by a Content-Encoding value: none for "identity" or an empty value; fails for
/// a coding the engine does not decode (or more than one).
[[nodiscard]] Result<std::optional<Coding>> coding_of(std::string_view content_encoding);

/// One stream's decoder. Not thread-safe; it may move between threads.
class ContentDecoder {
 public:
  enum class Outcome { ok, corrupt, too_large };
  explicit ContentDecoder(Coding coding);
  ~ContentDecoder();
  ContentDecoder(const ContentDecoder&) = delete;
  ContentDecoder& operator=(const ContentDecoder&) = delete;

  /// Decodes `in`, appending to `out`; `out` never grows past `limit` bytes (too_large instead).
  /// Bytes after the end of the stream are ignored.
  [[nodiscard]] Outcome feed(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, std::size_t limit);
  /// Whether the stream reached its end.
  [[nodiscard]] bool ended() const;

  struct State;

 private:
  std::unique_ptr<State> m_state;
};

}  // namespace quillet::support::detail
