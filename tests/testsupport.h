// Small fixtures shared by the tests.
#pragma once

#include <QString>
#include <QTemporaryDir>

namespace zt::test {

// A private settings file and port directory for one test executable, set through
// ZT_SETTINGS and ZT_PORT_DIR before anything reads them.
class Sandbox
{
public:
    Sandbox();
    QString settingsFile() const { return m_dir.filePath(QStringLiteral("settings.ini")); }
    QString portDir() const { return m_dir.filePath(QStringLiteral("ports")); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    void resetSettings();

private:
    QTemporaryDir m_dir;
};

// Folder of the suite's built programs (zt-sim, zt-server, ...).
QString binDir();

} // namespace zt::test
