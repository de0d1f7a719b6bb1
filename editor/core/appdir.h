// Where Dekodo's data lives (the default descriptions and `Hersteller.lst`), and
// folder names as the editor keeps them: ending in the platform's separator.
#pragma once

#include <QString>

namespace zt::dekodo {

// `AppDir`, with a trailing separator: $ZT_DATA_DIR when it is set; else
// <executable's folder>/../share/zt-usb when that exists (an installed suite, and
// also the build tree, which keeps a copy of the data there); else the build
// tree's copy by its absolute path.
QString appDir();

// The path up to and including its last separator; empty when it has none.
QString folderOf(const QString &path);

} // namespace zt::dekodo
