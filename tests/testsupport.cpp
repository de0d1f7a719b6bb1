/*
 * Gives each test executable a temporary directory: the constructor points ZT_SETTINGS,
 * ZT_PORT_DIR and ZT_RUNTIME_DIR into it and creates the port folder, so whatever reads them
 * afterwards stays inside it; binDir finds the built programs.
 */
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

QString Sandbox::writeFile(const QString &name, const QByteArray &content) const
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void Sandbox::resetSettings()
{
    QFile::remove(settingsFile());
}

QString binDir()
{
    // Without ZT_BIN_DIR, the programs are looked for in a bin folder beside the executable's own
    // folder.
    const QString fromEnv = qEnvironmentVariable("ZT_BIN_DIR");
    return fromEnv.isEmpty() ? QCoreApplication::applicationDirPath() + QLatin1String("/../bin")
                             : fromEnv;
}

} // namespace zt::test
