// What the automation runtime writes: its ready record and its replies, read, checked and wiped.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quillet/zirvan/contract.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)quillet::zirvan::read_ready_line(bytes);
  if (auto reply = quillet::zirvan::read_reply(bytes)) {
    (void)quillet::zirvan::contract_accepted(*reply);
    quillet::zirvan::Json copy = *reply;
    quillet::zirvan::wipe(copy);
    quillet::zirvan::wipe(*reply);
  }
  return 0;
}
