// The replies of the services during a portal run: an error reply with any status and body, the
// web payload and the released portal login, whatever the body holds. The first byte gives the
// status of the error reply.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quillet/portal/services/service_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillet::portal::services;
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)service_error_text(error_from_reply(static_cast<std::uint16_t>(400 + data[0]), body));
  (void)read_payload(body);
  (void)read_released(body);
  return 0;
}
