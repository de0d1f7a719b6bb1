/*
 * Loads the updater's texts, selects the language stored in the server's Lang setting ("0" when
 * absent), and installs matching Qt translations.
 */
#include "updatetexts.h"

#include "langtable.h"
#include "registry.h"

namespace zt::upd {

void loadUpdaterLanguage()
{
    lang() = LangTable::fromFile(QStringLiteral(":/lang/updater.lang"));
    lang().applyClientLanguage(ReadRegValue(QLatin1String(kServerSettingsKey),
                                            QStringLiteral("Lang"), QStringLiteral("0")));
    installQtTranslations(lang().langBase());
}

} // namespace zt::upd
