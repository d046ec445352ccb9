#pragma once
#include <string>

namespace updater {

// The database password: TARIFA_DB_PASSWORD where set, else the first line of the file
// `password` in the tool's configuration folder, else empty. Never printed or logged.
std::string readPasswordSetting();

}  // namespace updater
