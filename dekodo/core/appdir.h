// Where Dekodo's data lives (the default descriptions and `Hersteller.lst`), and
// folder names as the editor keeps them: ending in the platform's separator.
#pragma once

#include <QString>

namespace zt::dekodo {

// `AppDir`, with a trailing separator: $ZT_DATA_DIR when it is set; else the
// installed data folder seen from the executable's folder (<bin>/../share/zt-usb
// as installed to /usr; the build tree keeps a copy there too) when that exists;
// else the build tree's copy by its absolute path.
QString appDir();

// The path up to and including its last separator; empty when it has none.
QString folderOf(const QString &path);

} // namespace zt::dekodo
