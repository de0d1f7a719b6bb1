// The throttle's fuzz target: the stored settings it reads at start.
#include "shared/clientsession.h"
#include "shared/langtable.h"
#include "shared/registry.h"
#include "tests/fuzz/fuzzing.h"

namespace zt {

int fuzzThrottleSettings(const uint8_t *data, size_t size)
{
    static const LangTable kTable = LangTable::fromFile(QStringLiteral(":/lang/tramix.lang"));
    ZT_FUZZ_CHECK(!kTable.entry(101).isEmpty());

    fuzzWriteSettingsFile(
        QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    const QString key = QLatin1String(kServerSettingsKey);
    const QString stored = ReadRegValue(key, QStringLiteral("Lang"), QStringLiteral("99"));

    // The throttle waits while the server has stored no language; then it takes
    // one of its six and never shows an empty caption.
    LangTable table = kTable;
    const bool ready = readClientLanguage(table);
    ZT_FUZZ_CHECK(ready == (stored != QLatin1String("99")));
    if (ready) {
        const int base = table.langBase();
        ZT_FUZZ_CHECK(base >= 0 && base <= 500 && base % 100 == 0);
        const bool known =
            QStringList{QStringLiteral("0"),   QStringLiteral("100"), QStringLiteral("200"),
                        QStringLiteral("300"), QStringLiteral("400"), QStringLiteral("500")}
                .contains(stored);
        ZT_FUZZ_CHECK(base == (known ? stored.toInt() : 0));
        for (const int k : {1, 2, 3, 10, 11, 12, 13, 14, 15})
            ZT_FUZZ_CHECK(!table.text(k).isEmpty());
    }
    // Where a client would start the server from: read, never run here.
    ReadRegValue(QLatin1String(kSuiteKey), QStringLiteral("SP"), QString());
    return 0;
}

} // namespace zt
