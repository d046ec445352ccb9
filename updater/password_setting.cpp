/*
 * Reads the two login settings from the environment or the configuration folder. The folder
 * depends on the application name, so main sets that name before calling either reader.
 */
#include "updater/password_setting.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cstdlib>

namespace updater {
namespace {

// A file in the tool's configuration folder.
QString configFile(const char* name) {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)).filePath(name);
}

}  // namespace

std::string readPasswordSetting() {
    // A variable set to an empty text still wins and gives an empty password; the file is then not
    // read.
    if (const char* fromEnv = std::getenv("TARIFA_DB_PASSWORD")) return fromEnv;

    QFile file(configFile("password"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray line = file.readLine();
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    return line.toStdString();
}

wire::PinnedServerKey readServerKeySetting() {
    const char* named = std::getenv("TARIFA_DB_SERVER_PUBLIC_KEY");
    if (named && *named) return wire::readPinnedServerKey(named, true);
    return wire::readPinnedServerKey(configFile("server-public-key.pem").toStdString(), false);
}

}  // namespace updater
