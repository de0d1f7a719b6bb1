#include "dekodo/core/appdir.h"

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
    const QString data = qEnvironmentVariable("ZT_DATA_DIR");
    if (!data.isEmpty())
        return withSeparator(data);
    // Installed: the data folder as seen from the programs' folder
    // (../share/zt-usb with the usual layout); the build tree keeps a copy at
    // bin/../share/zt-usb.
    const QString dir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    for (const QString &relative :
         {QStringLiteral(ZT_DEKODO_DATA_FROM_BIN), QStringLiteral("../share/zt-usb")}) {
        const QString candidate = QDir::cleanPath(dir + relative);
        if (QFileInfo(candidate).isDir())
            return withSeparator(candidate);
    }
    return withSeparator(QStringLiteral(ZT_DEKODO_BUILD_DATA_DIR));
}

QString folderOf(const QString &path)
{
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    return cut < 0 ? QString() : path.left(cut + 1);
}

} // namespace zt::dekodo
