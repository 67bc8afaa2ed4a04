// The update's signature file (and a configured public key) as they come: read and checked against
// the archive's bytes, never crashing whatever the lines hold. The input is split at its first
// NUL byte: signature file, then the signed bytes. The key is the one the seed "signed" was made
// with, so that the fuzzer reaches the signature checks past the key id.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "quillet/update/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillet::update;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto cut = text.find('\0');
  const std::string_view signature = text.substr(0, cut);
  const std::span<const std::uint8_t> bytes =
      cut == std::string_view::npos ? std::span<const std::uint8_t>() : std::span(data + cut + 1, size - cut - 1);
  (void)parse_public_key(signature);
  (void)decode_base64(signature);
  static const MinisignPublicKey key = *parse_public_key("RWR8Xi5ugCpd5+XaNHnd6XfJibUvFJheEkwryHF1Vh6wSyYyNoaGq86o");
  (void)verify_minisign(key, signature, bytes);
  return 0;
}
