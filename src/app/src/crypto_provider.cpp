#include "quillet/app/crypto_provider.hpp"

#include <openssl/provider.h>
#include <openssl/ssl.h>

#include <mutex>

namespace quillet::app {

void install_crypto_provider() {
  static std::once_flag once;
  std::call_once(once, [] {
    OPENSSL_init_ssl(0, nullptr);
    // Keeps the built-in provider loaded for the process; when one is loaded already this only
    // takes another reference to it.
    (void)OSSL_PROVIDER_try_load(nullptr, "default", 1);
  });
}

}  // namespace quillet::app
