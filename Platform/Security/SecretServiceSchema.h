#pragma once

#include <libsecret/secret.h>

namespace platform {

// The program's items in the Secret Service: schema "org.quillmoor.Tavric", one string attribute
// "key". For the keychain and for whatever reads its items directly (benchmarks).
const SecretSchema* tavricSecretSchema();

} // namespace platform
