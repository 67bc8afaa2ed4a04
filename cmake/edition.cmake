# Edition selection: "local" (stand-in services on loopback, generated update key) or "production".
set(QUILLET_EDITION "local" CACHE STRING "Configuration edition: local or production")
set_property(CACHE QUILLET_EDITION PROPERTY STRINGS local production)
if(NOT QUILLET_EDITION MATCHES "^(local|production)$")
  message(FATAL_ERROR "QUILLET_EDITION must be local or production, not '${QUILLET_EDITION}'")
endif()
set(QUILLET_UPDATER_ENDPOINT "" CACHE STRING "production: update manifest address template (https)")
set(QUILLET_UPDATER_PUBKEY "" CACHE STRING "production: base64 of the minisign public-key file")
