// The claims of the runtime-service token as the account service issues it: any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quillet/portal/runtime_start.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)quillet::portal::read_token_claims(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
