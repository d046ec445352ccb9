#include "updater/password_setting.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cstdlib>

namespace updater {

std::string readPasswordSetting() {
    if (const char* fromEnv = std::getenv("TARIFA_DB_PASSWORD")) return fromEnv;

    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QFile file(QDir(folder).filePath("password"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray line = file.readLine();
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    return line.toStdString();
}

}  // namespace updater
