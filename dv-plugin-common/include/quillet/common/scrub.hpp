#pragma once
// The diagnostics scrubber: removes secrets and personal data (authorization values, secret-named
// keys, bearer and signed tokens, well-known token prefixes, long high-entropy runs, home-folder
// parts of paths, file addresses, e-mail addresses) from a text before it leaves the process.
// Every function is callable from any thread; none fails.
#include <cstddef>
#include <string>
#include <string_view>

namespace quillet::common {

/// Byte limit of a panic report's message.
inline constexpr std::size_t k_panic_message_limit = 2048;
/// Re-passes a bounded scrub makes after its first pass before it gives up.
inline constexpr int k_max_scrub_repasses = 8;

/// One application of the ten redaction patterns, in order, each on the output of the one before.
/// Text that is not valid UTF-8 is repaired first (ill-formed sequences become U+FFFD).
[[nodiscard]] std::string scrub_pass(std::string_view text);

/// Scrubs the whole `text`, cuts it to `limit` bytes (never inside a character), then re-scrubs
/// until it no longer changes; a text that still changes after 8 re-passes yields "".
[[nodiscard]] std::string bounded_scrub(std::string_view text, std::size_t limit);

/// `bounded_scrub` with the panic report's limit of 2,048 bytes.
[[nodiscard]] std::string scrub(std::string_view text);

/// The longest prefix of `text` of at most `limit` bytes that does not end inside a UTF-8 character.
[[nodiscard]] std::string_view truncate_at_char_boundary(std::string_view text, std::size_t limit);

}  // namespace quillet::common
