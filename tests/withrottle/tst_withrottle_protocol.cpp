// The WiThrottle protocol without sockets: the line reader, the line parser, the
// actions, the speed mapping and its reverse, and the lines the bridge builds.
#include "shared/interfacetable.h"
#include "withrottle/core/protocol.h"

#include <QTest>

#include <algorithm>

using namespace zt::withrottle;

Q_DECLARE_METATYPE(Command::Kind)
Q_DECLARE_METATYPE(Action::Kind)

class TestWiThrottleProtocol : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row feeds its pieces to one reader in order, the way TCP may cut the stream; the
    // expected lines come out with their terminators removed and decoded to text.
    void lineReader_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QStringList>("lines");
        // The bytes of an unfinished line still held after the last piece; for example "MTA*<;>V1"
        // has no terminator, so 9 bytes stay pending.
        QTest::addColumn<qsizetype>("pending");
        QTest::newRow("LF") << QList<QByteArray>{"NPhone\n*+\n"} << QStringList{"NPhone", "*+"}
                            << qsizetype(0);
        QTest::newRow("CR") << QList<QByteArray>{"NPhone\r*+\r"} << QStringList{"NPhone", "*+"}
                            << qsizetype(0);
        QTest::newRow("CR LF") << QList<QByteArray>{"NPhone\r\n*+\r\n"}
                               << QStringList{"NPhone", "*+"} << qsizetype(0);
        // CR ends one piece and its LF starts the next; the expected list has no empty line
        // between "NPhone" and "*+", so the pair still counts as one line end.
        QTest::newRow("CR LF split between pieces") << QList<QByteArray>{"NPhone\r", "\n*+\r", "\n"}
                                                    << QStringList{"NPhone", "*+"} << qsizetype(0);
        // A line is only handed out once its terminator arrives, however many pieces it was built
        // from.
        QTest::newRow("line in pieces") << QList<QByteArray>{"MT+S", "3<;", ">S3", "\n"}
                                        << QStringList{"MT+S3<;>S3"} << qsizetype(0);
        // Runs of CR and LF in any mix, such as "\r\r", give no empty lines.
        QTest::newRow("empty lines skipped")
            << QList<QByteArray>{"\n\r\n\r\rQ\n\n"} << QStringList{"Q"} << qsizetype(0);
        QTest::newRow("unfinished line kept")
            << QList<QByteArray>{"*+\nMTA*<;>V1"} << QStringList{"*+"} << qsizetype(9);
        // The two bytes after "NZ" make one UTF-8 character, so the line is decoded as UTF-8
        // rather than Latin-1.
        QTest::newRow("name in UTF-8")
            << QList<QByteArray>{"NZ\xc3\xbcrich\n"} << QStringList{QStringLiteral("NZ\u00fcrich")}
            << qsizetype(0);
    }
    // Lines from every feed call are joined in order before the comparison, so a line finished in
    // a later piece is counted exactly once.
    void lineReader()
    {
        QFETCH(QList<QByteArray>, pieces);
        LineReader reader;
        QStringList lines;
        for (const QByteArray &piece : pieces)
            lines += reader.feed(piece);
        QTEST(lines, "lines");
        QTEST(reader.pending(), "pending");
        // No row here reaches the length bound, so no line may be counted as skipped.
        QCOMPARE(reader.skipped(), 0);
    }

    void lineReaderSkipsAnOverlongLine_data()
    {
        // However TCP cuts it, a line beyond the bound is skipped to its end and the
        // next line is read; nothing more than the bound is ever kept.
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("skipped");
        // limit is exactly kMaxLineLength bytes; the rows that expect a skip need big, 10240
        // bytes, to lie beyond the bound.
        const QByteArray limit(kMaxLineLength, 'x');
        const QByteArray big(10 * 1024, 'M');
        // A line of exactly the bound is still delivered, so the bound is inclusive.
        QTest::newRow("exactly the bound is a line")
            << QList<QByteArray>{limit + "\nQ\n"} << QStringList{QString::fromLatin1(limit), "Q"}
            << 0;
        QTest::newRow("10 KB in one piece")
            << QList<QByteArray>{"NA\n" + big + "\nNB\n"} << QStringList{"NA", "NB"} << 1;
        // 10240 bytes cut at every 2048 give five pieces of 2048; the CR LF and the next line come
        // in a piece of their own.
        QList<QByteArray> pieces{"NA\n"};
        for (qsizetype at = 0; at < big.size(); at += 2048)
            pieces << big.mid(at, 2048);
        pieces << "\r\nNB\n";
        QTest::newRow("10 KB in 2 KB pieces") << pieces << QStringList{"NA", "NB"} << 1;
        // The bound is crossed by the single "y" in the second piece; the rest of that line and
        // its LF come in the third piece and are thrown away with it, leaving only "NB".
        QTest::newRow("one byte beyond, in two pieces")
            << QList<QByteArray>{limit, "y", "yy\nNB\n"} << QStringList{"NB"} << 1;
        // 100 bytes first, then the bound plus its LF, so the line reaches 100 plus the bound and
        // ends inside the piece that crosses it; it is still skipped as a whole.
        QTest::newRow("end in the piece that crosses the bound")
            << QList<QByteArray>{limit.left(100), limit + "\nNB\n"} << QStringList{"NB"} << 1;
        // Two overlong lines with only an LF between them, the second ending in the next piece,
        // count as two skips.
        QTest::newRow("two overlong lines")
            << QList<QByteArray>{big + "\n" + big, "\nNB\n"} << QStringList{"NB"} << 2;
    }
    void lineReaderSkipsAnOverlongLine()
    {
        QFETCH(QList<QByteArray>, pieces);
        LineReader reader;
        QStringList lines;
        // pending() is checked after every piece, not just at the end, since the bound limits what
        // the reader holds at any moment.
        for (const QByteArray &piece : pieces) {
            lines += reader.feed(piece);
            QVERIFY(reader.pending() <= kMaxLineLength);
        }
        QTEST(lines, "lines");
        QTEST(reader.skipped(), "skipped");
        // Every row ends with a terminated line, so nothing may be left over.
        QCOMPARE(reader.pending(), 0);
    }

    // throttle is the character after "M", keyText the key before "<;>", and text what follows it;
    // rows the parser rejects expect empty fields and address 0.
    void parseLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<Command::Kind>("kind");
        QTest::addColumn<QString>("throttle");
        QTest::addColumn<QString>("keyText");
        QTest::addColumn<int>("address"); // -1: every locomotive ("*")
        QTest::addColumn<QString>("text");
        QTest::newRow("name") << "NEngine Driver" << Command::Name << ""
                              << "" << 0 << "Engine Driver";
        QTest::newRow("hardware id") << "HUabc123" << Command::HardwareId << ""
                                     << "" << 0 << "abc123";
        QTest::newRow("quit") << "Q" << Command::Quit << ""
                              << "" << 0 << "";
        QTest::newRow("heartbeat on") << "*+" << Command::HeartbeatOn << ""
                                      << "" << 0 << "";
        QTest::newRow("heartbeat off") << "*-" << Command::HeartbeatOff << ""
                                       << "" << 0 << "";
        QTest::newRow("heartbeat") << "*" << Command::Unknown << ""
                                   << "" << 0 << "";
        QTest::newRow("power on") << "PPA1" << Command::Power << ""
                                  << "" << 0 << "";
        QTest::newRow("power 2 is no command") << "PPA2" << Command::Unknown << ""
                                               << "" << 0 << "";
        // "S" keys take short addresses and "L" keys long ones; the throttle id may be a digit as
        // well as a letter.
        QTest::newRow("acquire short") << "MT+S3<;>S3" << Command::Acquire << "T"
                                       << "S3" << 3 << "S3";
        QTest::newRow("acquire long, throttle digit") << "M0+L341<;>L341" << Command::Acquire << "0"
                                                      << "L341" << 341 << "L341";
        // A long key may carry a small address: "L3" is accepted as address 3.
        QTest::newRow("acquire long 3") << "MT+L3<;>L3" << Command::Acquire << "T"
                                        << "L3" << 3 << "L3";
        QTest::newRow("acquire short 127") << "MT+S127<;>S127" << Command::Acquire << "T"
                                           << "S127" << 127 << "S127";
        // 127 is the highest short address; "S128" is rejected rather than taken as long.
        QTest::newRow("acquire short 128") << "MT+S128<;>S128" << Command::Unknown << ""
                                           << "" << 0 << "";
        QTest::newRow("acquire long 9999") << "MT+L9999<;>L9999" << Command::Acquire << "T"
                                           << "L9999" << 9999 << "L9999";
        // 9999 is the highest long address; 10000 is rejected, as is address 0 below.
        QTest::newRow("acquire long 10000") << "MT+L10000<;>L10000" << Command::Unknown << ""
                                            << "" << 0 << "";
        QTest::newRow("acquire address 0") << "MT+S0<;>S0" << Command::Unknown << ""
                                           << "" << 0 << "";
        // For an acquire the key after "<;>" must repeat the one before it.
        QTest::newRow("acquire keys differ") << "MT+S3<;>S4" << Command::Unknown << ""
                                             << "" << 0 << "";
        // "*" is refused for an acquire but accepted for release and action, where it sets
        // key.all.
        QTest::newRow("acquire every loco") << "MT+*<;>*" << Command::Unknown << ""
                                            << "" << 0 << "";
        QTest::newRow("acquire with sign") << "MT+S-3<;>S-3" << Command::Unknown << ""
                                           << "" << 0 << "";
        QTest::newRow("steal") << "MTSS3<;>S3" << Command::Steal << "T"
                               << "S3" << 3 << "S3";
        // A release keeps "r" after the separator as its text.
        QTest::newRow("release one") << "MT-S3<;>r" << Command::Release << "T"
                                     << "S3" << 3 << "r";
        QTest::newRow("release all") << "MT-*<;>r" << Command::Release << "T"
                                     << "*" << -1 << "r";
        QTest::newRow("action all") << "MTA*<;>V50" << Command::Action << "T"
                                    << "*" << -1 << "V50";
        QTest::newRow("action one") << "MSAL341<;>F112" << Command::Action << "S"
                                    << "L341" << 341 << "F112";
        // Without the full "<;>" separator the line is Unknown, even if the rest looks like an
        // action.
        QTest::newRow("no separator") << "MTAS3V50" << Command::Unknown << ""
                                      << "" << 0 << "";
        QTest::newRow("half separator") << "MTAS3<;V50" << Command::Unknown << ""
                                        << "" << 0 << "";
        QTest::newRow("unknown operation") << "MTXS3<;>V50" << Command::Unknown << ""
                                           << "" << 0 << "";
        QTest::newRow("too short") << "MT" << Command::Unknown << ""
                                   << "" << 0 << "";
        QTest::newRow("bad key") << "MTAX3<;>V5" << Command::Unknown << ""
                                 << "" << 0 << "";
        // Lines with other prefixes, the single-throttle "T" form among them, are not recognised.
        QTest::newRow("turnout list request") << "PTA2LT12" << Command::Unknown << ""
                                              << "" << 0 << "";
        QTest::newRow("old single throttle") << "TV50" << Command::Unknown << ""
                                             << "" << 0 << "";
        // "Q" must stand alone; any trailing text makes the line Unknown.
        QTest::newRow("quit with text") << "Qx" << Command::Unknown << ""
                                        << "" << 0 << "";
    }
    // Key fields are compared only for kinds ordered at or after Acquire in Command::Kind; the
    // earlier kinds carry no key.
    void parseLine()
    {
        QFETCH(QString, line);
        QFETCH(int, address);
        const Command c = zt::withrottle::parseLine(line);
        QTEST(c.kind, "kind");
        QTEST(c.throttle, "throttle");
        QTEST(c.keyText, "keyText");
        if (c.kind >= Command::Acquire) {
            // key.all is expected exactly when the row's address is -1, and key.address is then
            // expected to be 0, which std::max gives.
            QCOMPARE(c.key.all, address < 0);
            QCOMPARE(c.key.address, std::max(address, 0));
        }
        // A Power command is checked by its value instead of text: "PPA1" must give 1, and the
        // other Power row ends in "1" too.
        if (c.kind != Command::Power)
            QTEST(c.text, "text");
        else
            QCOMPARE(c.power, line.endsWith(QLatin1Char('1')) ? 1 : 0);
    }

    // value holds the speed, the direction (1 forward), the pressed state or the step count,
    // depending on kind; function holds the function number and query the letter asked for.
    void parseAction_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Action::Kind>("kind");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("function");
        QTest::addColumn<char>("query");
        QTest::newRow("speed 0") << "V0" << Action::Speed << 0 << 0 << '\0';
        QTest::newRow("speed 126") << "V126" << Action::Speed << 126 << 0 << '\0';
        // Speeds above 126 are clamped to 126 and -1 gives 0, while text that is no number gives
        // no action.
        QTest::newRow("speed beyond 126") << "V200" << Action::Speed << 126 << 0 << '\0';
        QTest::newRow("speed -1 stops") << "V-1" << Action::Speed << 0 << 0 << '\0';
        QTest::newRow("speed not a number") << "Vx" << Action::None << 0 << 0 << '\0';
        QTest::newRow("speed empty") << "V" << Action::None << 0 << 0 << '\0';
        QTest::newRow("reverse") << "R0" << Action::Direction << 0 << 0 << '\0';
        QTest::newRow("forward") << "R1" << Action::Direction << 1 << 0 << '\0';
        QTest::newRow("direction 2") << "R2" << Action::None << 0 << 0 << '\0';
        // After "F" comes one digit for pressed (1) or released (0), then the function number:
        // "F012" releases F12.
        QTest::newRow("F0 pressed") << "F10" << Action::FunctionKey << 1 << 0 << '\0';
        QTest::newRow("F12 released") << "F012" << Action::FunctionKey << 0 << 12 << '\0';
        QTest::newRow("F28 pressed") << "F128" << Action::FunctionKey << 1 << 28 << '\0';
        // Functions above 28 are rejected, and "F1" has the pressed digit but no number.
        QTest::newRow("F29 unknown") << "F129" << Action::None << 0 << 0 << '\0';
        QTest::newRow("F without number") << "F1" << Action::None << 0 << 0 << '\0';
        // Lower-case "f" has the same layout as "F" but gives ForceFunction.
        QTest::newRow("force on") << "f15" << Action::ForceFunction << 1 << 5 << '\0';
        QTest::newRow("force off") << "f05" << Action::ForceFunction << 0 << 5 << '\0';
        QTest::newRow("stop") << "X" << Action::Stop << 0 << 0 << '\0';
        QTest::newRow("idle") << "I" << Action::Idle << 0 << 0 << '\0';
        // Mode codes 1, 2, 4 and 8 map to 128, 28, 27 and 14 steps; any other code, such as 3,
        // gives no action.
        QTest::newRow("128 steps") << "s1" << Action::StepMode << 128 << 0 << '\0';
        QTest::newRow("28 steps") << "s2" << Action::StepMode << 28 << 0 << '\0';
        QTest::newRow("27 steps") << "s4" << Action::StepMode << 27 << 0 << '\0';
        QTest::newRow("14 steps") << "s8" << Action::StepMode << 14 << 0 << '\0';
        QTest::newRow("mode 3") << "s3" << Action::None << 0 << 0 << '\0';
        // Only speed, direction and step mode can be queried; "qF" is rejected.
        QTest::newRow("query speed") << "qV" << Action::Query << 0 << 0 << 'V';
        QTest::newRow("query direction") << "qR" << Action::Query << 0 << 0 << 'R';
        QTest::newRow("query mode") << "qs" << Action::Query << 0 << 0 << 's';
        QTest::newRow("query other") << "qF" << Action::None << 0 << 0 << '\0';
        QTest::newRow("empty") << "" << Action::None << 0 << 0 << '\0';
        // Letters without a meaning, such as "C", give Action::None with all fields zero.
        QTest::newRow("consist") << "C3" << Action::None << 0 << 0 << '\0';
    }
    void parseAction()
    {
        QFETCH(QString, text);
        const Action a = zt::withrottle::parseAction(text);
        QTEST(a.kind, "kind");
        QTEST(a.value, "value");
        QTEST(a.function, "function");
        QTEST(a.query, "query");
    }

    // The four mode codes must survive a trip to steps and back; codes outside the table map to 0
    // steps.
    void modeCodes()
    {
        for (int code : {1, 2, 4, 8})
            QCOMPARE(modeCodeFromSteps(stepsFromModeCode(code)), code);
        QCOMPARE(stepsFromModeCode(0), 0);
        QCOMPARE(stepsFromModeCode(16), 0);
    }

    void replies_data()
    {
        QTest::addColumn<QString>("built");
        QTest::addColumn<QString>("expected");
        // An acquired line ends right after "<;>", while a steal line repeats the key after it;
        // the key is sent back as it was asked, "L3" staying long.
        QTest::newRow("acquired") << acquiredLine("T", "S3") << "MT+S3<;>";
        QTest::newRow("acquired, key as asked") << acquiredLine("0", "L3") << "M0+L3<;>";
        QTest::newRow("released") << releasedLine("T", "L341") << "MT-L341<;>";
        QTest::newRow("steal") << stealLine("T", "S3") << "MTSS3<;>S3";
        QTest::newRow("speed") << stateLine("T", "S3", "V50") << "MTAS3<;>V50";
        QTest::newRow("function") << stateLine("A", "S3", "F112") << "MAAS3<;>F112";
        QTest::newRow("power off") << powerLine(0) << "PPA0";
        // powerLine passes the state through unchanged, so 2 gives "PPA2".
        QTest::newRow("power unknown") << powerLine(2) << "PPA2";
        // A heartbeat line is "*" followed by the number given, here 10.
        QTest::newRow("heartbeat") << heartbeatLine(10) << "*10";
        QTest::newRow("empty roster") << rosterLine({}) << "RL0";
        // "RL" plus the count, then per entry "]\[" name "}|{" address "}|{" type; 41 and 127 are
        // "S" and 1234 is "L", the same short bound the parser uses.
        QTest::newRow("roster")
            << rosterLine({{"RGS 41", 41, {}}, {"Test Loco", 1234, {}}, {"Big", 127, {}}})
            << "RL3]\\[RGS 41}|{41}|{S]\\[Test Loco}|{1234}|{L]\\[Big}|{127}|{S";
        // A "]\[" inside a name is replaced by a space so it cannot split the entry.
        QTest::newRow("roster name without separators")
            << rosterLine({{"A]\\[B", 3, {}}}) << "RL1]\\[A B}|{3}|{S";
        // Each label is preceded by "]\[", right after the separator.
        QTest::newRow("labels") << labelsLine("T", "S3", {"Light", "Bell"})
                                << "MTLS3<;>]\\[Light]\\[Bell";
    }
    void replies()
    {
        QFETCH(QString, built);
        QTEST(built, "expected");
    }

    // Of the eight lines the comment, the blank line, the one with no address, address 0 and
    // address 10000 are dropped, leaving Big Boy, Shunter and Mogul in that order.
    void roster()
    {
        const auto entries = parseRoster(QStringLiteral("# the club's fleet\n"
                                                        "Big Boy;4014;Light;Bell;Horn\n"
                                                        "\n"
                                                        "no address\n"
                                                        "Zero;0\n"
                                                        "Too far;10000\n"
                                                        "Shunter ; 3 \n"
                                                        "Mogul;5;-;Light\n"));
        QCOMPARE(entries.size(), 3);
        QVERIFY(entries[0].sendLabels);
        // "-" after the address: the labels stay in the roster but are not sent.
        QCOMPARE(entries[2].labels, QStringList({"Light"}));
        QVERIFY(!entries[2].sendLabels);
        // Spaces around fields are trimmed: "Shunter ; 3 " gives "Shunter" and 3.
        QCOMPARE(entries[0].name, QStringLiteral("Big Boy"));
        QCOMPARE(entries[0].address, 4014);
        QCOMPARE(entries[0].labels, QStringList({"Light", "Bell", "Horn"}));
        QCOMPARE(entries[1].name, QStringLiteral("Shunter"));
        QCOMPARE(entries[1].address, 3);
        // 300 valid lines with addresses 1 to 300; the result must have exactly kMaxRosterEntries
        // entries, so lines past the cap are dropped.
        QString many;
        for (int i = 0; i < 300; ++i)
            many += QStringLiteral("L%1;%2\n").arg(i).arg(i + 1);
        QCOMPARE(parseRoster(many).size(), kMaxRosterEntries);
    }
};

// QTEST_GUILESS_MAIN runs the slots without a GUI application; the moc include is needed because
// the Q_OBJECT class is declared in this file.
QTEST_GUILESS_MAIN(TestWiThrottleProtocol)
#include "tst_withrottle_protocol.moc"
