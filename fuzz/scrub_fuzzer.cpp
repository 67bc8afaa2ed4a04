// The scrubber on any text, with a secret oracle: a secret written after a secret-named key, in
// one of the shapes texts carry (bare, quoted, JSON, JSON inside a JSON string, a doubled scheme
// word, a quote never closed, a list, percent-encoded), planted into the fuzzed text, never comes
// out. Also: the result fits the limit, is valid UTF-8, and one more pass leaves it as it is.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quillet/common/scrub.hpp"
#include "quillet/common/text.hpp"

namespace {

using quillet::common::bounded_scrub;

constexpr std::array<std::string_view, 12> k_keys = {"authorization", "password", "access_token", "refreshToken",
                                                     "client_secret", "api-key",  "X-Api-Key",    "private_key",
                                                     "key",           "x-key",    "passwd",       "credentials"};
constexpr std::array<std::string_view, 6> k_schemes = {"", "Bearer ", "Basic ", "bearer  ", "Token ", "Digest "};
constexpr std::array<std::string_view, 5> k_separators = {"=", ": ", ":", " = ", ":\t"};
constexpr std::string_view k_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/._~-";

[[noreturn]] void leak(const std::string& text, const std::string& out) {
  std::fprintf(stderr, "secret survived\n  in:  %s\n  out: %s\n", text.c_str(), out.c_str());
  std::abort();
}

std::string plant(std::uint8_t shape, std::string_view key, std::string_view sep, std::string_view scheme,
                  std::string_view scheme2, const std::string& secret) {
  const std::string k(key), s(sep), sc(scheme);
  switch (shape % 10) {
    case 0: return k + s + sc + secret;
    case 1: return "\"" + k + "\"" + s + "\"" + sc + secret + "\"";
    case 2: return "'" + k + "'" + s + "'" + sc + secret + "'";
    case 3: return "{\"body\":\"{\\\"" + k + "\\\"" + s + "\\\"" + sc + secret + "\\\"}\"}";
    case 4: return k + s + sc + std::string(scheme2) + secret;
    case 5: return k + s + "\"" + sc + secret;
    case 6: return "\"" + k + "\"" + s + "[\"" + secret + "\", 1]";
    case 7: return k + (sep.find(':') == std::string_view::npos ? "%3D" : "%3A") + secret;
    case 8: return "{\"" + k + "\": \"password\": \"" + sc + secret + "\"}";
    default: return k + s + "'" + sc + secret;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t limit = size > 0 && data[0] % 4 == 0 ? 64 : quillet::common::k_panic_message_limit;

  const std::string out = bounded_scrub(input, limit);
  if (out.size() > limit || !quillet::common::is_valid_utf8(out)) std::abort();
  if (!out.empty() &&
      std::string(quillet::common::truncate_at_char_boundary(quillet::common::scrub_pass(out), limit)) != out)
    std::abort();

  if (size < 6) return 0;
  std::string secret;
  for (std::size_t i = 0; i < 12; ++i) secret.push_back(k_alphabet[(data[i % size] + i * 7) % k_alphabet.size()]);
  secret.front() = k_alphabet[data[0] % 62];  // a letter or digit first: not read as a separator
  const std::string_view context = input.substr(5);
  if (context.find(secret) != std::string_view::npos) return 0;
  const std::string planted =
      plant(data[1], k_keys[data[2] % k_keys.size()], k_separators[data[3] % k_separators.size()],
            k_schemes[data[4] % k_schemes.size()], k_schemes[(data[4] / 8) % k_schemes.size()], secret);
  const std::size_t at = context.empty() ? 0 : data[5] * context.size() / 256;
  const std::string text = std::string(context.substr(0, at)) + " " + planted + " " + std::string(context.substr(at));
  const std::string got = bounded_scrub(text, limit);
  if (got.find(secret) != std::string::npos) leak(text, got);
  return 0;
}
