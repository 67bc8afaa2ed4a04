// The portal commands' JSON arguments from the page: read through the bounded reader, then by
// each command's argument reader, whatever their shape.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quillet/portal/readers.hpp"
#include "quillet/support/json_read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = quillet::json::parse_bounded(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  (void)quillet::portal::read_tokens(*value);
  (void)quillet::portal::read_start_options(*value);
  (void)quillet::portal::read_answer(*value);
  return 0;
}
