// The update server's manifest: any body, read for this build's platform.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quillet/update/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)quillet::update::parse_manifest(std::string_view(reinterpret_cast<const char*>(data), size), "linux-x86_64");
  return 0;
}
