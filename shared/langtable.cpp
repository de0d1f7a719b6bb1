/*
 * Builds a program's string table by parsing "<id>=<text>" lines from a file or from text. It then
 * picks a language base that the inline lookups add to every text number; the client and the
 * server choose that base by separate rules. It also swaps Qt's own translation catalogue for the
 * chosen language, and keeps one process-wide table behind lang(). applyClientLanguage must run
 * after the table is filled, since it probes text 1 at the chosen base.
 */
#include "shared/langtable.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace zt {

LangTable LangTable::fromFile(const QString &path)
{
    QFile file(path);
    // An unreadable path gives an empty table, so every later lookup returns "".
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return fromText(QString::fromUtf8(file.readAll()));
}

LangTable LangTable::fromText(const QString &text)
{
    LangTable table;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        QString line = raw;
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // With no '=' eq is -1 and left(-1) is the whole line; the eq <= 0 test below drops that
        // case along with lines that start with '='.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        bool ok = false;
        const int id = line.left(eq).trimmed().toInt(&ok);
        if (eq <= 0 || !ok || id < 100 || id > 699)
            continue;
        // The value is not trimmed: "205 = Stop" stores " Stop" under 205.
        QString value = line.mid(eq + 1);
        value.replace(QLatin1String("\\n"), QLatin1String("\n"));
        value.replace(QLatin1String("\\r"), QLatin1String("\r"));
        // A repeated id replaces the earlier text, so the last line wins.
        table.m_texts.insert(id, value);
    }
    return table;
}

void LangTable::applyClientLanguage(const QString &langSetting)
{
    static const QStringList kKnown = {QStringLiteral("100"), QStringLiteral("200"),
                                       QStringLiteral("300"), QStringLiteral("400"),
                                       QStringLiteral("500"), QStringLiteral("600")};
    m_langBase = kKnown.contains(langSetting) ? langSetting.toInt() : 0;
    // Falls back to German when the chosen language lacks text 1, e.g. "300" with no entry 301
    // gives base 0.
    if (text(1).isEmpty())
        m_langBase = 0;
}

int serverLangBase(const QString &langSetting)
{
    static const QStringList kKnown = {QStringLiteral("100"), QStringLiteral("200"),
                                       QStringLiteral("300"), QStringLiteral("400"),
                                       QStringLiteral("500")};
    // Unlike the client rule, "600" gives 0 here.
    return kKnown.contains(langSetting) ? langSetting.toInt() : 0;
}

void installQtTranslations(int langBase)
{
    static QPointer<QTranslator> installed;
    if (!QCoreApplication::instance())
        return;
    static const char *const kCodes[] = {"de", "en", "fr", "nl", "it", "es"};
    const int index = langBase / 100;
    // Base 200 gives index 2, "fr"; base 50 or 600 fails the test and gives "de".
    const char *code = langBase % 100 == 0 && index >= 0 && index < 6 ? kCodes[index] : "de";
    delete installed; // removes itself from the application
    // Parented to the application, so it is freed with it if never replaced.
    auto *translator = new QTranslator(QCoreApplication::instance());
    // "qt_<code>" pulls in the catalogues of every Qt module that has one.
    if (translator->load(QLatin1String("qt_") + QLatin1String(code),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
        installed = translator;
    } else {
        // The previous translator is already gone, so no Qt catalogue stays installed and
        // installed is null.
        delete translator;
    }
}

LangTable &lang()
{
    // Created on the first call and shared by every caller.
    static LangTable table;
    return table;
}

} // namespace zt
