#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace zt::test {

Sandbox::Sandbox()
{
    qputenv("ZT_SETTINGS", settingsFile().toLocal8Bit());
    qputenv("ZT_PORT_DIR", portDir().toLocal8Bit());
    qputenv("ZT_PORT_DEFAULTS", "0");
    qputenv("ZT_RUNTIME_DIR", m_dir.path().toLocal8Bit());
    QDir().mkpath(portDir());
}

void Sandbox::resetSettings() { QFile::remove(settingsFile()); }

QString binDir()
{
    const QString fromEnv = qEnvironmentVariable("ZT_BIN_DIR");
    return fromEnv.isEmpty() ? QCoreApplication::applicationDirPath() + QLatin1String("/../bin")
                             : fromEnv;
}

} // namespace zt::test
