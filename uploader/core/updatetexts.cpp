/*
 * Loads the uploader's string table, selects the language stored as "Lang" under the server
 * settings key (default "0"), then installs translations for its base.
 */
#include "uploader/core/updatetexts.h"

#include "shared/langtable.h"
#include "shared/registry.h"

namespace zt::uploader {

void loadUpdaterLanguage()
{
    lang() = LangTable::fromFile(QStringLiteral(":/lang/uploader.lang"));
    lang().applyClientLanguage(ReadRegValue(QLatin1String(kServerSettingsKey),
                                            QStringLiteral("Lang"), QStringLiteral("0")));
    installQtTranslations(lang().langBase());
}

} // namespace zt::uploader
