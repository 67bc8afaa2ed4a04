// No secret written after a secret-named key survives the scrubber, whatever the key, the
// separator, the scheme word or the secret; and a mutational fuzz loop that plants a secret in
// damaged text never finds it afterwards.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quillet/common/scrub.hpp"

namespace {

using quillet::common::bounded_scrub;
using quillet::common::scrub;

const std::vector<std::string> k_keys = {
    "authorization", "Authorization", "bearer",   "token",    "access_token",   "refreshToken",
    "secret",        "client_secret", "password", "PASSWORD", "passwd",         "credential",
    "credentials",   "api_key",       "api-key",  "apikey",   "X-Api-Key",      "private_key",
    "private-key",   "key",           "x-key",    "cfg.key",  "db.password.old"};
const std::vector<std::string> k_schemes = {"",      "Bearer ", "bearer  ", "Basic ", "Digest ", "Negotiate ",
                                            "NTLM ", "Token ",  "DPoP ",    "MAC ",   "HOBA "};
const std::vector<std::string> k_separators = {"=", ": ", ":", " = ", ":\t", "= "};

std::uint64_t seed_from_env() {
  if (const char* s = std::getenv("QUILLET_SCRUB_SEED")) return std::strtoull(s, nullptr, 10);
  return 20261226;
}

int runs_from_env(int fallback) {
  if (const char* s = std::getenv("QUILLET_SCRUB_RUNS")) return std::atoi(s);
  return fallback;
}

// A random secret from the characters a credential is written with; long enough that it cannot
// occur in the text by chance.
std::string random_secret(std::mt19937_64& rng) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/._~-";
  std::uniform_int_distribution<std::size_t> length(10, 40), pick(0, alphabet.size() - 1);
  std::string s;
  const std::size_t n = length(rng);
  // Starts with a letter or digit, so that it is not read as a separator or a quote.
  s.push_back(alphabet[pick(rng) % 62]);
  while (s.size() < n) s.push_back(alphabet[pick(rng)]);
  return s;
}

template <class T>
const T& any(std::mt19937_64& rng, const std::vector<T>& from) {
  return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
}

// The text a secret is written in: a key, a separator, maybe a scheme word, maybe quoted, maybe
// after another key.
std::string plant(std::mt19937_64& rng, const std::string& secret) {
  const std::string& key = any(rng, k_keys);
  const std::string& other = any(rng, k_keys);
  const std::string& sep = any(rng, k_separators);
  const std::string& scheme = any(rng, k_schemes);
  const std::string& scheme2 = any(rng, k_schemes);
  switch (std::uniform_int_distribution<int>(0, 10)(rng)) {
    case 0: return key + sep + scheme + secret;
    case 1: return "\"" + key + "\"" + sep + "\"" + scheme + secret + "\"";
    case 2: return "'" + key + "'" + sep + "'" + scheme + secret + "'";
    case 3: return "{\"" + key + "\": \"" + other + "\": \"" + scheme + secret + "\"}";
    case 4: return key + sep + other + sep + scheme + secret;
    case 5: return key + sep + "\"" + other + "\"" + sep + scheme + secret;
    // JSON inside a JSON string
    case 6: return "{\"body\":\"{\\\"" + key + "\\\"" + sep + "\\\"" + scheme + secret + "\\\"}\"}";
    // a scheme word twice
    case 7: return key + sep + scheme + scheme2 + secret;
    // a quote never closed
    case 8: return key + sep + "\"" + scheme + secret;
    // a list of values
    case 9: return "\"" + key + "\"" + sep + "[\"" + secret + "\", \"" + other + "\"]";
    // percent-encoded
    default: return key + (sep.find(':') == std::string::npos ? "%3D" : "%3A") + secret;
  }
}

TEST(ScrubProperty, NoSecretAfterAKeySurvives) {
  std::mt19937_64 rng(seed_from_env());
  const int runs = runs_from_env(20000);
  int leaks = 0;
  for (int i = 0; i < runs && leaks < 10; ++i) {
    const std::string secret = random_secret(rng);
    const std::string text = "request failed (" + plant(rng, secret) + ") after 3 tries";
    const std::string got = scrub(text);
    if (got.find(secret) != std::string::npos) {
      ++leaks;
      ADD_FAILURE() << "secret survived\n  in:  " << text << "\n  out: " << got;
    }
  }
}

TEST(ScrubProperty, EveryKeyAndSchemeWordLosesItsSecret) {
  std::mt19937_64 rng(seed_from_env() + 1);
  for (const auto& key : k_keys) {
    for (const auto& scheme : k_schemes) {
      for (const auto& sep : k_separators) {
        const std::string secret = random_secret(rng);
        const std::string text = key + sep + scheme + secret + " rest";
        EXPECT_EQ(scrub(text).find(secret), std::string::npos) << text << " -> " << scrub(text);
      }
    }
  }
}

// Text to damage: ordinary log lines and what the table of cases uses.
const std::vector<std::string> k_seeds = {
    "could not open the case list (status 503)",
    "Authorization:  Bearer abc.def-ghi/+= rest",
    R"({"access_token":"eyJabc","id":7,"name":"ann"})",
    "open /home/ann/cases/x failed: file:///tmp/form <here>",
    "mail Ann.Lee+q@example.com now, id AKIAIOSFODNN7EXAMPLE",
    "x ABCDEFGHabcdefgh0123456789+/ABCD y 'quoted \\' text' \"more\\\" text\"",
    "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 C:\\Users\\Ann\\Documents",
};

std::string mutate(std::mt19937_64& rng, std::string s) {
  static const std::string specials = "\"'\\:= \t\n{}[],.-_/@~%\x80\xC3\xFF\xE2";
  const int steps = std::uniform_int_distribution<int>(1, 8)(rng);
  for (int i = 0; i < steps; ++i) {
    const std::size_t at = s.empty() ? 0 : std::uniform_int_distribution<std::size_t>(0, s.size())(rng);
    switch (std::uniform_int_distribution<int>(0, 4)(rng)) {
      case 0: s.insert(at, 1, static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng))); break;
      case 1: s.insert(at, 1, any(rng, std::vector<char>(specials.begin(), specials.end()))); break;
      case 2:
        if (at < s.size()) s.erase(at, std::uniform_int_distribution<std::size_t>(1, 4)(rng));
        break;
      case 3: s.insert(at, any(rng, k_seeds).substr(0, std::uniform_int_distribution<std::size_t>(0, 20)(rng))); break;
      default:
        if (at < s.size()) s[at] = static_cast<char>(s[at] ^ (1 << std::uniform_int_distribution<int>(0, 7)(rng)));
        break;
    }
  }
  return s;
}

TEST(ScrubFuzz, APlantedSecretNeverSurvivesDamagedText) {
  std::mt19937_64 rng(seed_from_env() + 2);
  const int runs = runs_from_env(20000);
  int leaks = 0;
  for (int i = 0; i < runs && leaks < 10; ++i) {
    const std::string secret = random_secret(rng);
    std::string text = mutate(rng, any(rng, k_seeds));
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size())(rng);
    // Spaces around the planted pair keep it from joining the damaged text's words.
    const std::string planted = " " + plant(rng, secret) + " ";
    text.insert(at, planted);
    text = mutate(rng, text).substr(0, 4096);
    // Damage may have broken the planted pair itself; only an intact one can be looked for.
    if (text.find(planted) == std::string::npos) continue;
    for (const std::size_t limit : {std::size_t{2048}, std::size_t{64}}) {
      const std::string got = bounded_scrub(text, limit);
      if (got.find(secret) != std::string::npos) {
        ++leaks;
        ADD_FAILURE() << "secret " << secret << " survived\n  in:  " << text << "\n  out: " << got;
      }
    }
  }
}

}  // namespace
