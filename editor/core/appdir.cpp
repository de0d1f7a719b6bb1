/*
 * Finds the editor's data folder and cuts a path down to its folder, both ending in '/'.
 */
#include "appdir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace zt::dekodo {

namespace {

QString withSeparator(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

} // namespace

QString appDir()
{
    // A set variable wins even when it names no existing folder.
    const QString data = qEnvironmentVariable("ZT_DATA_DIR");
    if (!data.isEmpty())
        return withSeparator(data);
    const QString installed =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1String("/../share/zt-usb"));
    if (QFileInfo(installed).isDir())
        return withSeparator(installed);
    return withSeparator(QStringLiteral(ZT_DEKODO_BUILD_DATA_DIR));
}

QString folderOf(const QString &path)
{
    // Only '/' is searched: "a/b/c.dec" gives "a/b/", and "c.dec" gives an empty string.
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    return cut < 0 ? QString() : path.left(cut + 1);
}

} // namespace zt::dekodo
