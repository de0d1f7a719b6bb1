/*
 * Checks the registry-style settings store that ReadRegValue and WriteRegValue keep in a sandboxed
 * settings file, and the language choices built on it. Each test starts from reset settings,
 * writes through the store or writes the file by hand, and reads back through the same calls, so
 * the file format is exercised from both sides. Group names and value names match without regard
 * to case, layout blanks and garbage in a hand-edited file are tolerated, and the stored language
 * number picks the base for LangTable, the server and Qt's own texts.
 */
#include "shared/langtable.h"
#include "shared/registry.h"
#include "tests/support/testsupport.h"

#include <QFile>
#include <QTest>

using namespace zt;

class TestSettings : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;

private Q_SLOTS:
    // Runs before every row of every test, so no value written earlier is visible.
    void init() { m_sandbox.resetSettings(); }

    void missingValueReadsAsDefaultAndWriteCreatesTheFile()
    {
        // Before any write the file need not exist; a read then just returns the default.
        QCOMPARE(ReadRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"),
                              QStringLiteral("99")),
                 QStringLiteral("99"));
        // WriteRegValue reports success as 0 and creates the file on its first write.
        QCOMPARE(WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("AutoStart"),
                               QStringLiteral("1")),
                 0);
        QVERIFY(QFile::exists(m_sandbox.settingsFile()));
        QCOMPARE(ReadRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"),
                              QStringLiteral("0")),
                 QStringLiteral("0"));
    }

    void valuesRoundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("one character") << "5";
        QTest::newRow("empty") << "";
        QTest::newRow("folder with separator") << "/opt/zt usb/bin/";
        QTest::newRow("backslashes and equals") << "C:\\Programme\\a=b\\";
        QTest::newRow("line break") << "two\nlines";
        QTest::newRow("umlaut") << "Zentrale Süd";
        // Values with blanks at either end round-trip exactly, although reading a hand-written
        // file trims layout blanks, so the writer has to store such edges in a form the reader
        // keeps.
        QTest::newRow("blanks around") << " /opt/zt usb/ \t";
        QTest::newRow("one blank") << " ";
        QTest::newRow("backslash then blank") << "C:\\ ";
    }
    void valuesRoundTrip()
    {
        QFETCH(QString, value);
        QCOMPARE(WriteRegValue(QLatin1String(kSuiteKey), QStringLiteral("SP"), value), 0);
        QCOMPARE(ReadRegValue(QLatin1String(kSuiteKey), QStringLiteral("SP"), QStringLiteral("x")),
                 value);
    }

    void keyPathsIgnoreCaseAndTrailingSeparator()
    {
        // The server writes its own spelling; the clients read theirs.
        WriteRegValue(QStringLiteral("SOFTWARE\\Vemo Vavodavuvi\\ZT-SERVER\\Settings"),
                      QStringLiteral("Lang"), QStringLiteral("100"));
        // This spelling and kSuiteKey have to address the same group, or the read below would not
        // find /usr/bin/.
        WriteRegValue(QStringLiteral("SOFTWARE\\Vemo Vavodavuvi"), QStringLiteral("SP"),
                      QStringLiteral("/usr/bin/"));
        // The value name is read as lang after being written as Lang, and it still matches.
        QCOMPARE(ReadRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("lang"),
                              QStringLiteral("99")),
                 QStringLiteral("100"));
        QCOMPARE(ReadRegValue(QLatin1String(kSuiteKey), QStringLiteral("SP"), QString()),
                 QStringLiteral("/usr/bin/"));
        // Other values of the same group survive a write.
        WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("LCP"),
                      QStringLiteral("3"));
        QCOMPARE(ReadRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"),
                              QStringLiteral("99")),
                 QStringLiteral("100"));
    }

    // A settings file edited by hand.
    void blanksAroundNamesAndValuesAreLayout_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("sp");
        QTest::newRow("as written by the suite")
            << QByteArray("[SOFTWARE\\Vemo Vavodavuvi]\nSP=/opt/zt/\n"
                          "[SOFTWARE\\Vemo Vavodavuvi\\ZT-Server\\Settings]\nLang=100\n")
            << "100"
            << "/opt/zt/";
        QTest::newRow("blanks around the equals sign")
            << QByteArray("[SOFTWARE\\Vemo Vavodavuvi]\nSP = /opt/zt/\n"
                          "[SOFTWARE\\Vemo Vavodavuvi\\ZT-Server\\Settings]\nLang = 100\n")
            << "100"
            << "/opt/zt/";
        // Leading indent, blanks inside the brackets, tabs around the equals sign, CR LF endings
        // and a semicolon comment line all leave the same two values.
        QTest::newRow("indented, tabs, trailing blanks, CR LF")
            << QByteArray("  [ SOFTWARE\\Vemo Vavodavuvi ]  \r\n\tSP\t=\t/opt/zt/  \r\n"
                          "[SOFTWARE\\Vemo Vavodavuvi\\ZT-Server\\Settings]\r\n"
                          "  ; a comment\r\n   Lang   =   100   \r\n")
            << "100"
            << "/opt/zt/";
        // Only blanks at the edges of a value are layout; the inner one stays. An empty Lang reads
        // as empty, not as the default 99.
        QTest::newRow("blank inside a value stays")
            << QByteArray("[SOFTWARE\\Vemo Vavodavuvi]\nSP = /opt/zt usb/ \n"
                          "[SOFTWARE\\Vemo Vavodavuvi\\ZT-Server\\Settings]\nLang =\n")
            << ""
            << "/opt/zt usb/";
    }
    void blanksAroundNamesAndValuesAreLayout()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, lang);
        QFETCH(QString, sp);
        // writeFile has to return the path the store reads, or the hand-made file would never be
        // read.
        QCOMPARE(m_sandbox.writeFile(QStringLiteral("settings.ini"), file),
                 m_sandbox.settingsFile());
        QCOMPARE(ReadRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"),
                              QStringLiteral("99")),
                 lang);
        QCOMPARE(ReadRegValue(QLatin1String(kSuiteKey), QStringLiteral("SP"), QString()), sp);
        // The server's language choice reads it as the number it is.
        if (!lang.isEmpty())
            QCOMPARE(serverLangBase(ReadRegValue(QLatin1String(kServerSettingsKey),
                                                 QStringLiteral("Lang"), QStringLiteral("0"))),
                     lang.toInt());
    }

    void garbageFileReadsAsDefaults()
    {
        QFile file(m_sandbox.settingsFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The control bytes, an entry without a name and an unterminated section header leave
        // Lang=100 out of the server group, so the read falls back to 99.
        file.write("\x01\x02 no sections here\n=x\n[unterminated\nLang=100\n");
        file.close();
        QCOMPARE(ReadRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"),
                              QStringLiteral("99")),
                 QStringLiteral("99"));
        // Writing over the garbage still succeeds, and the value reads back afterwards.
        QCOMPARE(WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"),
                               QStringLiteral("200")),
                 0);
        QCOMPARE(ReadRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"),
                              QStringLiteral("99")),
                 QStringLiteral("200"));
    }

    void languageChoice_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("clientBase");
        QTest::addColumn<int>("serverBase");
        QTest::newRow("German") << "0" << 0 << 0;
        QTest::newRow("English") << "100" << 100 << 100;
        QTest::newRow("Spanish") << "500" << 500 << 500;
        // The client takes a base only when its table has text 1 for it: base 500 finds 601, but
        // 600 finds no 701, so the choice falls back to 0.
        QTest::newRow("600 has no table") << "600" << 0 << 0;
        QTest::newRow("700") << "700" << 0 << 0;
        // Entry 301 is present but empty, which counts as missing for the client, while
        // serverLangBase accepts 200 without looking at any table.
        QTest::newRow("French without text 1 falls back") << "200" << 0 << 200;
        QTest::newRow("not a number") << "abc" << 0 << 0;
    }
    void languageChoice()
    {
        QFETCH(QString, setting);
        QFETCH(int, clientBase);
        QFETCH(int, serverBase);
        // A table with German, English and Spanish only.
        auto table = LangTable::fromText(QStringLiteral(
            "# comment\n101=Titel\n102=Zeile\\nzwei\n201=Title\n601=Título\n301=\n"));
        table.applyClientLanguage(setting);
        QCOMPARE(table.langBase(), clientBase);
        QCOMPARE(serverLangBase(setting), serverBase);
    }

    void textLookupUsesTheBase()
    {
        // Lookup reads entry 100 + base + n: text(2) is entry 102 at base 0 and 202 at base 100,
        // and the backslash-n in the entry becomes a real line break.
        auto table = LangTable::fromText(QStringLiteral("102=Zeile\\nzwei\n202=Line\n"));
        QCOMPARE(table.text(2), QStringLiteral("Zeile\nzwei"));
        table.setLangBase(100);
        QCOMPARE(table.text(2), QStringLiteral("Line"));
        QCOMPARE(table.text(3), QString());
    }

    // Qt's own texts (message box buttons, file dialogs) follow the suite's language.
    void qtTextsFollowTheLanguage_data()
    {
        QTest::addColumn<int>("langBase");
        QTest::addColumn<QString>("cancel");
        QTest::newRow("German") << 0 << "Abbrechen";
        QTest::newRow("English") << 100 << "Cancel";
        QTest::newRow("French") << 200 << "Annuler";
        QTest::newRow("Spanish") << 500 << "Cancelar";
        // A base with no Qt translation behind it falls back to German.
        QTest::newRow("unknown base gives German") << 600 << "Abbrechen";
    }
    void qtTextsFollowTheLanguage()
    {
        QFETCH(int, langBase);
        QFETCH(QString, cancel);
        installQtTranslations(langBase);
        // Translating one of Qt's own strings shows which translation set installQtTranslations
        // loaded.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), cancel);
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
