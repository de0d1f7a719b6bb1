// The uploader's pure parts: the update file before anything is sent (CRC,
// preparation, header), the file dialog's answer, the command line and the
// string table.
#include "shared/crc16.h"
#include "shared/langtable.h"
#include "shared/registry.h"
#include "tests/support/testsupport.h"
#include "uploader/core/commandline.h"
#include "uploader/core/updateengine.h"
#include "uploader/core/updatefile.h"
#include "uploader/core/updatetexts.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <sys/stat.h>

using namespace zt;
using namespace zt::uploader;

// The Status enum must be a registered metatype, or QTest::addColumn and QFETCH cannot carry it in
// the data rows.
Q_DECLARE_METATYPE(zt::uploader::PreparedUpdate::Status)

namespace {

// CRC-16/CCITT-FALSE the long way, one bit at a time, as the reference.
quint16 bitwiseCrc(const QByteArray &data)
{
    // Start value 0xFFFF, polynomial 0x1021, most significant bit first and no final XOR. Over
    // "123456789" these settings give the check value 0x29B1 that crcCheckValue expects.
    quint16 crc = 0xFFFF;
    for (char c : data) {
        // Each byte is XORed into the high eight bits before eight one-bit shifts. Whenever the
        // top bit is set before a shift, the polynomial is XORed in after it.
        crc ^= static_cast<quint16>(static_cast<quint8>(c) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<quint16>((crc << 1) ^ 0x1021)
                                 : static_cast<quint16>(crc << 1);
    }
    return crc;
}

// The signature line that an update file must start with unless AcceptAll is set. The data rows
// build files from it plus a line end, and prepare drops it from the data it sends.
constexpr char kSig[] = ".347A:3398:2F4D";

} // namespace

class TestUpdaterCore : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;

    QString writeFile(const QString &name, const QByteArray &content)
    {
        return m_sandbox.writeFile(name, content);
    }

private Q_SLOTS:
    void crcCheckValue()
    {
        QCOMPARE(Crc16::of("123456789"), quint16(0x29B1));
        QCOMPARE(bitwiseCrc("123456789"), quint16(0x29B1));
    }

    // The fixed seed gives the same 200 buffers on every run, so a failure can be repeated.
    // Lengths run from 0 to 299, which includes the empty buffer. The test feeds the byte-by-byte
    // Init/Update interface rather than of().
    void crcNibbleTablesEqualBitwise()
    {
        QRandomGenerator random(20041112);
        for (int round = 0; round < 200; ++round) {
            // The bytes need no zero fill, because the loop below writes every one of them.
            QByteArray data(random.bounded(0, 300), Qt::Uninitialized);
            for (char &c : data)
                c = static_cast<char>(random.bounded(256));
            Crc16 crc;
            crc.CRC16_Init();
            for (char c : data)
                crc.CRC16_Update(static_cast<quint8>(c));
            QCOMPARE(crc.value(), bitwiseCrc(data));
        }
    }

    // Line ends become CRLF whatever the file used, the signature is not part of the data, and the
    // last line gets a line end even when the file lacks one.
    void prepare_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("acceptAll");
        QTest::addColumn<PreparedUpdate::Status>("status");
        QTest::addColumn<QByteArray>("updateData"); // as sent, final LF included
        QTest::addColumn<bool>("startsWithDot");
        using S = PreparedUpdate::Status;
        const QByteArray sig = QByteArray(kSig) + "\r\n";

        QTest::newRow("signature and end record")
            << sig + ":00000001FF\r\n"
            << false << S::Ok << QByteArray(":00000001FF\r\n") << false;
        // Lower-case hex letters are removed, not upper-cased: "abCD12ef" keeps only "CD12", and
        // the end record loses its "ff".
        QTest::newRow("lower-case hex letters dropped")
            << sig + ":10000000abCD12ef\r\n:00000001ff\r\n"
            << false << S::Ok << QByteArray(":10000000CD12\r\n:00000001\r\n") << false;
        QTest::newRow("no signature rejected")
            << QByteArray(":020000040000FA\r\n:00000001FF\r\n") << false << S::NotUpdateFile
            << QByteArray() << false;
        // Without a signature, AcceptAll keeps the first line exactly as read, with its spaces and
        // lower case. Later lines are still filtered, as ":00 000001FF" becoming ":00000001FF"
        // shows.
        QTest::newRow("no signature, AcceptAll: first line as it stands")
            << QByteArray(":02 0000 04ab\r\n:00 000001FF\r\n") << true << S::Ok
            << QByteArray(":02 0000 04ab\r\n:00000001FF\r\n") << false;
        QTest::newRow("AcceptAll still drops the signature")
            << sig + ":00000001FF\r\n"
            << true << S::Ok << QByteArray(":00000001FF\r\n") << false;
        // Blank lines, lines of spaces or a tab, and "xyz" (which is empty once filtered) are all
        // skipped without leaving an empty line in the data.
        QTest::newRow("blank, space-only and filtered-empty lines skipped")
            << sig + "\r\n   \r\n:00000001FF\r\n\t\r\nxyz\r\n"
            << false << S::Ok << QByteArray(":00000001FF\r\n") << false;
        QTest::newRow("leading dot sets the mode")
            << sig + ".0102\r\n:00000001FF\r\n"
            << false << S::Ok << QByteArray(".0102\r\n:00000001FF\r\n") << true;
        QTest::newRow("last line without line end")
            << sig + ":00000001FF" << false << S::Ok << QByteArray(":00000001FF\r\n") << false;
        QTest::newRow("LF line ends")
            << QByteArray(kSig) + "\n:020000040000FA\n:00000001FF\n"
            << false << S::Ok << QByteArray(":020000040000FA\r\n:00000001FF\r\n") << false;
        QTest::newRow("CR line ends") << QByteArray(kSig) + "\r:00000001FF\r" << false << S::Ok
                                      << QByteArray(":00000001FF\r\n") << false;
        // The signature must match the whole line, so a trailing blank means there is no
        // signature.
        QTest::newRow("signature with a trailing blank is none")
            << QByteArray(kSig) + " \r\n:00000001FF\r\n"
            << false << S::NotUpdateFile << QByteArray() << false;
        // A file whose only content is the signature has nothing to send and is rejected, not sent
        // empty.
        QTest::newRow("signature alone: nothing to send")
            << sig + "\r\n  \r\n"
            << false << S::NotUpdateFile << QByteArray() << false;
        QTest::newRow("empty file")
            << QByteArray() << false << S::NotUpdateFile << QByteArray() << false;
        QTest::newRow("empty file, AcceptAll")
            << QByteArray() << true << S::NotUpdateFile << QByteArray() << false;
        QTest::newRow("blank lines only, AcceptAll")
            << QByteArray("\r\n \r\n\r\n") << true << S::NotUpdateFile << QByteArray() << false;
        QTest::newRow("signature alone, AcceptAll")
            << sig << true << S::NotUpdateFile << QByteArray() << false;
        // AcceptAll does not make any text acceptable: lines with no record still give
        // NotUpdateFile.
        QTest::newRow("text without a record, AcceptAll")
            << QByteArray("hello\r\n0102 0304\r\n") << true << S::NotUpdateFile << QByteArray()
            << false;
        QTest::newRow("bare digits after the signature")
            << sig + "0102\r\n"
            << false << S::NotUpdateFile << QByteArray() << false;
    }
    // For Ok rows, fileSize is the raw file size including the signature. The CRC must match the
    // bitwise reference, and the header is the mode digit followed by four upper-case hex digits.
    // For example, a CRC of 0x0A3F with a leading dot gives "10A3F".
    void prepare()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, acceptAll);
        QFETCH(PreparedUpdate::Status, status);
        QFETCH(QByteArray, updateData);
        QFETCH(bool, startsWithDot);

        const PreparedUpdate prepared =
            prepareUpdateFile(writeFile("prepare.hex", file), acceptAll);
        QCOMPARE(prepared.status, status);
        // For the other statuses only the status is compared, since there is no data to check.
        if (status != PreparedUpdate::Status::Ok)
            return;
        QCOMPARE(prepared.UpdateData, updateData);
        QCOMPARE(prepared.StartsWithDot, startsWithDot);
        QCOMPARE(prepared.fileSize, qint64(file.size()));
        // The CRC covers everything but the final LF.
        const quint16 crc = bitwiseCrc(updateData.chopped(1));
        // crcHigh is shifted up eight bits and ORed with crcLow to rebuild the 16-bit value.
        QCOMPARE(quint16(prepared.crcHigh << 8 | prepared.crcLow), crc);
        const QByteArray header = (startsWithDot ? "1" : "0") +
                                  QByteArray::number(crc, 16).rightJustified(4, '0').toUpper();
        QCOMPARE(updateHeader(prepared), header);
    }

    void unreadableFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<PreparedUpdate::Status>("status");
        QTest::newRow("missing") << "missing" << PreparedUpdate::Status::CannotRead;
        QTest::newRow("directory") << "directory" << PreparedUpdate::Status::CannotRead;
        QTest::newRow("fifo") << "fifo" << PreparedUpdate::Status::CannotRead;
        QTest::newRow("too large") << "large" << PreparedUpdate::Status::TooLarge;
    }
    // Each case gives prepareUpdateFile a path it cannot use: a missing file, a directory, a FIFO
    // that has no writer here, or a file one byte over kMaxUpdateFileSize.
    void unreadableFiles()
    {
        QFETCH(QString, kind);
        QFETCH(PreparedUpdate::Status, status);
        QString path = m_sandbox.path(QStringLiteral("unreadable-") + kind);
        // Removes anything left from an earlier run, otherwise mkfifo would fail on the existing
        // name and a missing file would not be missing.
        QFile::remove(path);
        if (kind == QLatin1String("directory")) {
            path = m_sandbox.portDir();
        } else if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == QLatin1String("large")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(QByteArray(kSig) + "\r\n"));
            // Resizing pads the file with zero bytes after the signature, so only the size can be
            // the cause of rejection.
            QVERIFY(file.resize(kMaxUpdateFileSize + 1));
        }
        // AcceptAll is set so that the content can never be the reason for rejection, only reading
        // or size.
        const PreparedUpdate prepared = prepareUpdateFile(path, true);
        QCOMPARE(prepared.status, status);
        if (status == PreparedUpdate::Status::CannotRead)
            QVERIFY(!prepared.reason.isEmpty());
    }

    // An empty answer, or the pattern "*.hex" coming back, counts as cancelled. ".*.log" and
    // everything after it are cut at its first occurrence, so "/x/a.*.log.b.*.log" gives "/x/a".
    void dialogAnswer_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("chosen"); // "-": cancelled
        QTest::newRow("cancelled") << ""
                                   << "-";
        QTest::newRow("pattern back: cancelled") << "*.hex"
                                                 << "-";
        QTest::newRow("plain path") << "/home/u/zt/v2.hex"
                                    << "/home/u/zt/v2.hex";
        QTest::newRow("log pattern cut off") << "/home/u/zt/v2.hex.*.log"
                                             << "/home/u/zt/v2.hex";
        QTest::newRow("cut at the first occurrence") << "/x/a.*.log.b.*.log"
                                                     << "/x/a";
    }
    void dialogAnswer()
    {
        QFETCH(QString, answer);
        QFETCH(QString, chosen);
        // value_or maps "no file" to "-", so a single QString column covers both cancelled and
        // chosen.
        QCOMPARE(chosenUpdateFile(answer).value_or(QStringLiteral("-")), chosen);
    }

    // The percentage is truncated, not rounded: 299 of 300 is 99.67 and gives 99, and 1 of 300
    // gives 0. A position past the file size is capped at 100.
    void progressInPercentOfTheFileSize_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<int>("percent");
        QTest::newRow("first byte of many") << qint64(1) << qint64(300) << 0;
        QTest::newRow("truncated, not rounded") << qint64(299) << qint64(300) << 99;
        QTest::newRow("whole file") << qint64(300) << qint64(300) << 100;
        QTest::newRow("data longer than the file") << qint64(330) << qint64(300) << 100;
    }
    void progressInPercentOfTheFileSize()
    {
        QFETCH(qint64, position);
        QFETCH(qint64, fileSize);
        QFETCH(int, percent);
        QCOMPARE(progressPercent(position, fileSize), percent);
    }

    // The place of --no-gui does not matter. --no-gui without a file is an error. A second file is
    // an error, but the first one is still kept. "--" ends the options, so "-fw.hex" is taken as a
    // file.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("noGui");
        QTest::addColumn<QString>("file"); // relative to the current folder
        QTest::addColumn<bool>("error");
        QTest::newRow("window") << QStringList() << false << "" << false;
        QTest::newRow("window with a file")
            << QStringList({"fw.hex"}) << false << "fw.hex" << false;
        QTest::newRow("without window")
            << QStringList({"--no-gui", "fw.hex"}) << true << "fw.hex" << false;
        QTest::newRow("option after the file")
            << QStringList({"fw.hex", "--no-gui"}) << true << "fw.hex" << false;
        QTest::newRow("without window, no file") << QStringList({"--no-gui"}) << true << "" << true;
        QTest::newRow("two files") << QStringList({"a.hex", "b.hex"}) << false << "a.hex" << true;
        QTest::newRow("unknown option")
            << QStringList({"--fast", "a.hex"}) << false << "a.hex" << true;
        QTest::newRow("file that looks like an option")
            << QStringList({"--no-gui", "--", "-fw.hex"}) << true << "-fw.hex" << false;
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, noGui);
        QFETCH(QString, file);
        QFETCH(bool, error);
        // The program name goes first, in the place argv[0] would hold, so the parser does not
        // read it as the file.
        const CommandLine line = parseCommandLine(QStringList({"zt-uploader"}) + arguments);
        QCOMPARE(line.noGui, noGui);
        // A relative file is expected back as an absolute path against the current folder, and no
        // file as a null string.
        QCOMPARE(line.file, file.isEmpty() ? QString() : QDir::current().absoluteFilePath(file));
        QCOMPARE(!line.error.isEmpty(), error);
    }

    // The Lang values come in hundreds: 100 gives the English text and 500 the Spanish one. A
    // missing value, the unlisted 150 and 600 all fall back to the German text.
    void languageChoice_data()
    {
        QTest::addColumn<QString>("lang"); // "" : not set
        QTest::addColumn<QString>("text1");
        QTest::newRow("missing: German") << ""
                                         << "Ausgewählte Update-Datei :";
        QTest::newRow("English") << "100"
                                 << "Selected Update file :";
        QTest::newRow("Spanish") << "500"
                                 << "Archivo de actualización seleccionado :";
        QTest::newRow("600 has no table: German") << "600"
                                                  << "Ausgewählte Update-Datei :";
        QTest::newRow("unknown value: German") << "150"
                                               << "Ausgewählte Update-Datei :";
    }
    void languageChoice()
    {
        QFETCH(QString, lang);
        QFETCH(QString, text1);
        // Settings are reset before each row, so a Lang value from an earlier row cannot leak into
        // this one.
        m_sandbox.resetSettings();
        if (!lang.isEmpty())
            WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"), lang);
        // Must run after the registry write, because text() reads the table loaded here.
        loadUpdaterLanguage();
        QCOMPARE(text(kTextSelectedFile), text1);
    }

    // Text ids are a base in hundreds from 100 to 600 plus the text's number. Every text from
    // kTextSelectedFile to kTextPortLost must exist under all six bases.
    void everyLanguageHasEveryText()
    {
        const LangTable table = LangTable::fromFile(QStringLiteral(":/lang/uploader.lang"));
        for (int k = kTextSelectedFile; k <= kTextPortLost; ++k) {
            for (int base = 100; base <= 600; base += 100)
                QVERIFY2(!table.entry(base + k).isEmpty(),
                         qPrintable(QStringLiteral("id %1").arg(base + k)));
            // Placeholders must survive translation.
            if (k == kTextUnreadable || k == kTextTooLarge) {
                for (int base = 100; base <= 600; base += 100)
                    QVERIFY2(table.entry(base + k).contains(QLatin1String("%1")),
                             qPrintable(QStringLiteral("id %1").arg(base + k)));
            }
        }
        // The abort text under base 200 is pinned to an exact string.
        QCOMPARE(table.entry(200 + kTextAborted), QStringLiteral("Error while updating !"));
        // Base 700 has no entries, so 600 is the last base in the table.
        QVERIFY(table.entry(700 + kTextSelectedFile).isEmpty());
    }
};

// No widgets are needed, so the test runs on a core application without a GUI.
QTEST_GUILESS_MAIN(TestUpdaterCore)
#include "tst_uploader_core.moc"
