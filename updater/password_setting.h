#pragma once
#include <string>

#include "db/wire/server_key.h"

namespace updater {

// The database password: TARIFA_DB_PASSWORD where set, else the first line of the file
// `password` in the tool's configuration folder, else empty. Never printed or logged.
std::string readPasswordSetting();

// The server's public key for the password's full exchange: the PEM file that
// TARIFA_DB_SERVER_PUBLIC_KEY names where it is set and not empty, else
// `server-public-key.pem` in the configuration folder, beside `password`. Read at start.
wire::PinnedServerKey readServerKeySetting();

}  // namespace updater
