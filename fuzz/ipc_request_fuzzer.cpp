// What the page sends with a command: the request path, the call headers and a JSON body. The
// input is split at its first two NUL bytes: path, headers, body.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillet::framework::detail;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto first = text.find('\0');
  const auto second = first == std::string_view::npos ? first : text.find('\0', first + 1);
  (void)command_from_path(text.substr(0, first));
  if (first != std::string_view::npos) (void)parse_call_headers(text.substr(first + 1, second - first - 1));
  const std::size_t body_at = second == std::string_view::npos ? size : second + 1;
  (void)parse_json_arguments(std::span<const std::uint8_t>(data + body_at, size - body_at));
  return 0;
}
