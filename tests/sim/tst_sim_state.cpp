// zt-sim's layout files, and the built-in layout.
#include "sim/statefile.h"
#include "tests/support/testsupport.h"

#include <QFile>
#include <QTest>

using namespace zt;
using namespace zt::sim;

// Checks how StateFile turns a JSON layout into a World, and how defaultWorld builds the layout
// used when no file is given. A complete file is loaded and each mapped field is compared:
// versions packed into one byte, speeds into speed bytes, function lists into four-byte masks, CV
// values, and the links between double-header partners and multi-unit members. A table of broken
// files checks that loading gives no world and an error that contains a path-like location such as
// "locomotives[0].address". Further tests cover an empty object, a missing file, a file over
// kMaxFileSize, and the properties the built-in layout must keep.
class TestSimState : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;

    QString write(const QString &name, const QByteArray &content)
    {
        // The sandbox writes the content and returns the file's path, so these tests load through
        // StateFile::load just as the program does.
        return m_sandbox.writeFile(name, content);
    }

private Q_SLOTS:
    void layoutFile()
    {
        const QString path = write(QStringLiteral("layout.json"), R"({
            "commandStation": { "type": 3, "version": "1.2", "powerOff": true },
            "interface": { "version": "2.A", "code": 165, "busId": 7 },
            "locomotives": [
                { "address": 5, "steps": 14, "speed": 14, "forward": false, "functions": [0, 4, 12],
                  "momentary": [1, 28], "takenOver": true },
                { "address": 2001, "steps": 128, "speed": 126, "decoder": { "3": 17, "1024": 9 } },
                { "address": 6 }, { "address": 7 }, { "address": 8 }
            ],
            "multiUnits": [ { "address": 20, "steps": 27, "speed": 27, "members": [6, 7] } ],
            "doubleHeaders": [ [8, 2001] ],
            "programmingTrack": { "locomotive": 2001 }
        })");
        const auto loaded = StateFile::load(path);
        QVERIFY2(loaded.world, qPrintable(loaded.error));
        const World &w = *loaded.world;

        QCOMPARE(w.stationType, quint8(3));
        // A "major.minor" version string is packed into one byte, one hex digit per part: "1.2"
        // gives 0x12 and "2.A" gives 0x2A.
        QCOMPARE(w.stationVersion, quint8(0x12));
        // With powerOff true the status is 0x01. An empty layout gives 0.
        QCOMPARE(w.status(), quint8(0x01));
        QCOMPARE(w.interfaceVersion, quint8(0x2A));
        QCOMPARE(w.interfaceCode, quint8(165));
        QCOMPARE(w.busId, quint8(7));
        QCOMPARE(w.locomotives.size(), size_t(5));

        const Locomotive &five = w.locomotives.at(5);
        QCOMPARE(five.speedSteps, 14);
        QCOMPARE(five.speedByte, quint8(0x0F)); // step 14, reverse
        // Function numbers from 0 to 28 become bits in four bytes. Momentary functions use a
        // separate mask of the same shape.
        QCOMPARE(five.functions, (std::array<quint8, 4>{0x18, 0x80, 0x00, 0x00}));
        QCOMPARE(five.momentary, (std::array<quint8, 4>{0x01, 0x00, 0x00, 0x80}));
        QCOMPARE(five.identification(), quint8(0x08));

        const Locomotive &big = w.locomotives.at(2001);
        QCOMPARE(big.speedByte, quint8(0x80 | 127)); // forward by default, step 126
        QVERIFY(big.decoder);
        QCOMPARE(big.decoder->cv(3), quint8(17));
        QCOMPARE(big.decoder->cv(1024), quint8(9));
        // 2001 is 0x07D1. CV 17 gets 0xC0 | 0x07 = 0xC7 and CV 18 gets 0xD1, which are the values
        // that builtInLayout decodes back to 2001.
        QCOMPARE(big.decoder->cv(17), quint8(0xC7)); // factory values for address 2001
        QCOMPARE(big.decoder->cv(18), quint8(0xD1));
        // A double header listed as [8, 2001] sets the partner on both locomotives.
        QCOMPARE(big.partner, 8);
        QCOMPARE(w.locomotives.at(8).partner, 2001);
        // Naming a locomotive for the programming track puts that locomotive's decoder there and
        // records its address.
        QCOMPARE(w.programmingTrack, big.decoder);
        QCOMPARE(w.programmingTrackLoco, 2001);

        const MultiUnit &unit = w.multiUnits.at(20);
        QCOMPARE(unit.speedSteps, 27);
        QCOMPARE(unit.speedByte, quint8(0x80 | 0x0F)); // step 27: v = 30
        QCOMPARE(unit.members, (std::vector<int>{6, 7}));
        // Each member gets the multi-unit's address back, which the loader uses to refuse a second
        // multi-unit or a double header for it.
        QCOMPARE(w.locomotives.at(6).multiUnit, 20);
    }

    void emptyFileIsAnEmptyLayout()
    {
        // parse takes the text directly, so no file is needed. An empty object is a valid layout
        // with no locomotives, no programming-track decoder and status 0.
        const auto loaded = StateFile::parse("{}");
        QVERIFY2(loaded.world, qPrintable(loaded.error));
        QVERIFY(loaded.world->locomotives.empty());
        QVERIFY(!loaded.world->programmingTrack);
        QCOMPARE(loaded.world->status(), quint8(0));
    }

    void badFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("not JSON") << QByteArray("{\n  \"locomotives\": [\n  { \"address\" 3 }\n]}")
                                  << "line 3";
        QTest::newRow("a list at the top") << QByteArray("[]") << "expected a JSON object";
        QTest::newRow("unknown key") << QByteArray(R"({"locos": []})") << "unknown key \"locos\"";
        QTest::newRow("unknown locomotive key")
            << QByteArray(R"({"locomotives": [{"address": 3, "sped": 4}]})")
            << "locomotives[0]: unknown key \"sped\"";
        QTest::newRow("address missing")
            << QByteArray(R"({"locomotives": [{"steps": 28}]})") << "locomotives[0]: an address";
        QTest::newRow("address too big")
            << QByteArray(R"({"locomotives": [{"address": 10000}]})")
            << "locomotives[0].address: expected a whole number from 0 to 9999";
        QTest::newRow("address not whole")
            << QByteArray(R"({"locomotives": [{"address": 3.5}]})") << "locomotives[0].address";
        QTest::newRow("address as text")
            << QByteArray(R"({"locomotives": [{"address": "3"}]})") << "locomotives[0].address";
        QTest::newRow("20 speed steps")
            << QByteArray(R"({"locomotives": [{"address": 3, "steps": 20}]})")
            << "locomotives[0].steps: expected 14, 27, 28 or 128";
        QTest::newRow("speed beyond the mode")
            << QByteArray(R"({"locomotives": [{"address": 3, "steps": 14, "speed": 15}]})")
            << "locomotives[0].speed: expected a whole number from 0 to 14";
        QTest::newRow("function 29")
            << QByteArray(R"({"locomotives": [{"address": 3, "functions": [29]}]})")
            << "locomotives[0].functions[0]";
        QTest::newRow("direction as text")
            << QByteArray(R"({"locomotives": [{"address": 3, "forward": "yes"}]})")
            << "locomotives[0].forward: expected true or false";
        QTest::newRow("locomotive twice")
            << QByteArray(R"({"locomotives": [{"address": 3}, {"address": 3}]})")
            << "locomotive 3 is listed twice";
        QTest::newRow("CV 0") << QByteArray(
                                     R"({"locomotives": [{"address": 3, "decoder": {"0": 1}}]})")
                              << "not a CV number";
        QTest::newRow("CV value 256")
            << QByteArray(R"({"programmingTrack": {"decoder": {"29": 256}}})")
            << "programmingTrack.decoder.29: expected a whole number from 0 to 255";
        QTest::newRow("station version without point")
            << QByteArray(R"({"commandStation": {"version": "36"}})")
            << "commandStation.version: expected a version";
        QTest::newRow("bus ID 0") << QByteArray(R"({"interface": {"busId": 0}})")
                                  << "interface.busId";
        QTest::newRow("multi-unit address 100")
            << QByteArray(R"({"multiUnits": [{"address": 100, "members": [3]}]})")
            << "multiUnits[0].address";
        QTest::newRow("multi-unit without members")
            << QByteArray(R"({"multiUnits": [{"address": 10, "members": []}]})")
            << "has no members";
        QTest::newRow("multi-unit on a locomotive's address")
            << QByteArray(
                   R"({"locomotives": [{"address": 10}], "multiUnits": [{"address": 10, "members": [3]}]})")
            << "address 10 is already in use";
        QTest::newRow("member of two multi-units")
            << QByteArray(
                   R"({"multiUnits": [{"address": 10, "members": [3]}, {"address": 11, "members": [3]}]})")
            << "multiUnits[1]: locomotive 3 is already in a multi-unit";
        QTest::newRow("double header of one")
            << QByteArray(R"({"doubleHeaders": [[3]]})") << "doubleHeaders[0]: expected two";
        QTest::newRow("double header with itself")
            << QByteArray(R"({"doubleHeaders": [[3, 3]]})") << "not 3 twice";
        QTest::newRow("double header member in a multi-unit")
            << QByteArray(
                   R"({"multiUnits": [{"address": 10, "members": [3]}], "doubleHeaders": [[3, 4]]})")
            << "locomotive 3 is already in a multi-unit or double header";
        QTest::newRow("programming track: decoder and locomotive")
            << QByteArray(
                   R"({"locomotives": [{"address": 3}], "programmingTrack": {"locomotive": 3, "decoder": {}}})")
            << "expected either";
        QTest::newRow("programming track: unknown locomotive")
            << QByteArray(R"({"programmingTrack": {"locomotive": 3}})")
            << "locomotive 3 is not in the layout";
    }
    void badFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        // The match uses contains, so each expected message is only a part of the error, usually
        // the location and the rule broken.
        const auto loaded = StateFile::load(write(QStringLiteral("bad.json"), content));
        QVERIFY(!loaded.world);
        QVERIFY2(loaded.error.contains(message), qPrintable(loaded.error));
    }

    void missingFile()
    {
        const auto loaded = StateFile::load(m_sandbox.path(QStringLiteral("nowhere.json")));
        QVERIFY(!loaded.world);
        // No particular wording is required here, only a non-empty error and no world.
        QVERIFY(!loaded.error.isEmpty());
    }

    void oversizedFile()
    {
        QByteArray big = "{\"locomotives\": [";
        // The padding alone is kMaxFileSize bytes, so the file is 19 bytes over the limit but
        // still valid JSON, and only its size can cause the refusal.
        big += QByteArray(StateFile::kMaxFileSize, ' ');
        big += "]}";
        const auto loaded = StateFile::load(write(QStringLiteral("big.json"), big));
        QVERIFY(!loaded.world);
        QVERIFY2(loaded.error.contains(QLatin1String("larger than")), qPrintable(loaded.error));
    }

    // What a user without a layout gets: short and long addresses, a multi-unit, a
    // double header, and a realistic decoder on the programming track.
    void builtInLayout()
    {
        const World w = defaultWorld();
        int shortAddresses = 0;
        int longAddresses = 0;
        for (const auto &[address, loco] : w.locomotives)
            ++(address < 100 ? shortAddresses : longAddresses);
        QVERIFY(shortAddresses >= 3);
        QVERIFY(longAddresses >= 2);
        QCOMPARE(w.multiUnits.size(), size_t(1));
        QVERIFY(w.multiUnits.begin()->second.members.size() >= 2);
        const auto doubleHeaded =
            std::count_if(w.locomotives.begin(), w.locomotives.end(),
                          [](const auto &l) { return l.second.partner >= 0; });
        // One double header marks both of its locomotives, so exactly two have a partner.
        QCOMPARE(doubleHeaded, 2);

        QVERIFY(w.programmingTrack);
        // Here the programming track holds a decoder of its own, not tied to any locomotive, which
        // -1 shows.
        QCOMPARE(w.programmingTrackLoco, -1);
        const Decoder &d = *w.programmingTrack;
        for (int cv : {1, 2, 3, 4, 5, 6, 7, 8, 17, 18, 29})
            QVERIFY2(d.cv(cv) != 0, qPrintable(QString::number(cv)));
        QVERIFY(d.cv(29) & 0x10); // the speed table is in use
        // Each CV from 68 to 94 must be higher than the one before it, so the table rises strictly
        // from CV 67 and ends at 255 in CV 94.
        for (int cv = 68; cv <= 94; ++cv)
            QVERIFY2(d.cv(cv) > d.cv(cv - 1), qPrintable(QString::number(cv)));
        QCOMPARE(d.cv(94), quint8(255));
        // CV 17/18 hold the long address that CV 29 bit 5 selects.
        QCOMPARE(((d.cv(17) & 0x3F) << 8) | d.cv(18), 2001);
    }
};

QTEST_GUILESS_MAIN(TestSimState)
#include "tst_sim_state.moc"
