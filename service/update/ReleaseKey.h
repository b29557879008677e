#pragma once

// The Ed25519 key that signs releases, as 64 hex digits set at build time; empty when the build
// has none. Alone in its source file, so that a test build of the service can link another key.
const char* releasePublicKeyHex();
