#pragma once
#include "service/net/SessionOptions.h"
#include "service/net/server.h"

// The service's own parts behind the interfaces the network spine is given.

// The bridge's result store and the library loader's clean-up.
SessionBackend serviceSessionBackend();
// The self-updater's check and the clients' downloads on the updater's thread, the listening
// address for the update client, and the session backend.
ServerOptions serviceServerOptions();
