#pragma once
// The TLS layer's process-wide cryptographic provider.

namespace quillet::app {

/// Makes the TLS library's built-in cryptographic provider the process default when none is;
/// called right before each long-lived HTTP client is built (the bridge's at start, the portal's
/// in the set-up step). Any thread; later calls and lost races do nothing.
void install_crypto_provider();

}  // namespace quillet::app
