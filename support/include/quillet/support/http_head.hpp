#pragma once
// A reply's head read from the header lines the HTTP engine hands over one at a time, without any
// I/O: interim replies and followed redirects are passed over, folded lines are joined, and the
// final head yields its status, its headers in order and how its body is delimited.
#include <cstdint>
#include <optional>
#include <string_view>

#include "quillet/support/http_client.hpp"

namespace quillet::support {

/// How a reply's body ends, as its head declares it.
enum class BodyFraming {
  length,   ///< a valid Content-Length
  chunked,  ///< a Transfer-Encoding whose last coding is chunked
  framed,   ///< HTTP/2 or later: the protocol marks the end of every stream
  close,    ///< HTTP/1.x with neither: the body ends where the connection closes
};

struct HttpHead {
  std::uint16_t status = 0;
  HttpHeaders headers;  ///< names as sent, values trimmed
  std::optional<std::uint64_t> content_length;
  BodyFraming framing = BodyFraming::close;
};

/// Reads the head of one exchange. Not thread-safe; one per transfer.
class HttpHeadReader {
 public:
  /// `redirects`: how many redirect replies (3xx with a location) the engine follows; their heads
  /// are not the final one.
  explicit HttpHeadReader(long redirects = 0) : m_redirects_left(redirects) {}

  /// Takes one header line, with or without its line end. True when the line completed the final
  /// head (its blank line); lines after that (trailers) are not taken.
  bool take_line(std::string_view line);

  /// Whether the final head is complete.
  [[nodiscard]] bool complete() const { return m_complete; }

  /// The head read so far, complete or not (a body that begins without the blank line ends the
  /// head where it is); the reader is done after this.
  [[nodiscard]] HttpHead take_head();

 private:
  HttpHead m_head;
  int m_major_version = 1;
  long m_redirects_left;
  bool m_complete = false;
};

}  // namespace quillet::support
