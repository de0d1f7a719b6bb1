/*
 * Each slot checks one free function of the codec against its data rows: the check byte of a hex
 * line, the two-byte address form, the request line with check and CR LF, the parse of a client's
 * line into message bytes, the answer line, the broadcast reader and the service-track test on raw
 * message bytes. Only the broadcast reader carries state from call to call, in the buffer and the
 * status passed to it, so its test runs several calls in order on the same two variables.
 */
#include "shared/codec.h"

#include <QTest>

using namespace zt;

class TestCodec : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The check is the XOR of the line's hex pairs, written as two upper-case digits: 21 XOR 81 is
    // A0, E4, 20, 00, 03 and 10 give D7 whatever the case of the input, and an empty line gives
    // 00.
    void checkByte_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("check");
        QTest::newRow("resume") << "2181"
                                << "A0";
        QTest::newRow("normal operation") << "6101"
                                          << "60";
        QTest::newRow("padded to two digits") << "0104"
                                              << "05";
        QTest::newRow("lower case digits") << "e420000310"
                                           << "D7";
        QTest::newRow("empty") << ""
                               << "00";
    }
    void checkByte()
    {
        QFETCH(QString, line);
        QFETCH(QString, check);
        QCOMPARE(calcXor(line), check);
    }

    // Below 100 an address keeps its plain two bytes; from 100 on, C0 is set in the high byte: 100
    // is 0064 and goes out as C064, 9999 is 270F and goes out as E70F, and 16383, 3FFF, is the
    // largest that fits.
    void address_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<QString>("bytes");
        QTest::newRow("3") << 3 << "0003";
        QTest::newRow("99 still short") << 99 << "0063";
        QTest::newRow("100 first long") << 100 << "C064";
        QTest::newRow("9999") << 9999 << "E70F";
        QTest::newRow("16383 largest") << 16383 << "FFFF";
    }
    void address()
    {
        QFETCH(int, address);
        QFETCH(QString, bytes);
        QCOMPARE(calcAdresse(address), bytes);
    }

    // The request is the hex text, its check byte and CR LF, as bytes: E420, address 3 as 0003,
    // and 10 give the check D7.
    void requestLineCarriesCheckAndLineEnd()
    {
        QCOMPARE(requestLine(QStringLiteral("E420") + calcAdresse(3) + QStringLiteral("10")),
                 QByteArray("E420000310D7\r\n"));
    }

    // The rows show the header's low digit counting the bytes between header and check, so E4
    // means six bytes in all, E6 eight and F0 two; a line is accepted only if its byte count and
    // check both agree with that, while a space inside and lower case are accepted.
    void clientLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("bytes"); // empty: rejected with 6180E1
        QTest::newRow("2 digits") << QByteArray("21\r") << QByteArray();
        QTest::newRow("3 digits") << QByteArray("218\r") << QByteArray();
        QTest::newRow("18 digits") << QByteArray("E4120003101234567A\r") << QByteArray();
        QTest::newRow("whole, lower case, a space inside")
            << QByteArray("e4120003 10e5\r") << QByteArray::fromHex("E412000310E5");
        QTest::newRow("whole, 8 bytes")
            << QByteArray("E6300003EC00053C\r") << QByteArray::fromHex("E6300003EC00053C");
        QTest::newRow("whole, 2 bytes") << QByteArray("F0F0\r") << QByteArray::fromHex("F0F0");
        // The interface takes a frame's length from its header alone: a line that
        // disagrees with its header ends inside the message or runs on into the
        // next client's request.
        QTest::newRow("short by one") << QByteArray("E41200031\r") << QByteArray();
        QTest::newRow("short by one byte") << QByteArray("E412000310\r") << QByteArray();
        QTest::newRow("long by one byte") << QByteArray("E412000310E500\r") << QByteArray();
        QTest::newRow("a speed frame hidden behind a whole one")
            << QByteArray("F0F0FFFEE412C136\r") << QByteArray();
        QTest::newRow("a service-track read hidden behind a whole one")
            << QByteArray("F0F0FFFE22110132\r") << QByteArray();
        // E4, 12, 00, 03 and 10 XOR to E5, so E6 is rejected.
        QTest::newRow("wrong check byte") << QByteArray("E412000310E6\r") << QByteArray();
        // E3, 00, C0 and 64 XOR to 47, so a check of 00 fails like any other wrong one.
        QTest::newRow("check byte 0 instead of the right one")
            << QByteArray("E300C06400\r") << QByteArray();
        QTest::newRow("keep-alive only") << QByteArray(" \r") << QByteArray();
    }
    void clientLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, bytes);
        const auto parsed = parseClientLine(line);
        // A rejected line gives no value, read here as an empty array, which is what every
        // rejected row lists.
        QCOMPARE(parsed.value_or(QByteArray()), bytes);
    }

    // Each message byte becomes two upper-case hex digits, and CR LF follows even when the message
    // is empty.
    void answerLines_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("nothing") << QByteArray() << QByteArray("\r\n");
        QTest::newRow("an acknowledgement")
            << QByteArray::fromHex("010405") << QByteArray("010405\r\n");
        QTest::newRow("every digit, upper case")
            << QByteArray::fromHex("0123456789ABCDEFF0") << QByteArray("0123456789ABCDEFF0\r\n");
    }
    void answerLines()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, line);
        QCOMPARE(hexLine(message), line);
    }

    // Each call takes at most the first CR LF line, returns it upper-cased, removes it and its
    // line end from the buffer and sets the status: 610160 gives TrackNormal, 810081
    // TrackEmergencyStop and 610061 TrackPowerOff.
    void broadcastsConsumeOneLinePerCall()
    {
        QString buffer = QStringLiteral("610160\r\n810081\r\n6100");
        int status = TrackPowerOff;
        QCOMPARE(evalBroadcasts(buffer, status).value_or(QString()), QStringLiteral("610160"));
        QCOMPARE(status, int(TrackNormal));
        QCOMPARE(buffer, QStringLiteral("810081\r\n6100"));
        evalBroadcasts(buffer, status);
        QCOMPARE(status, int(TrackEmergencyStop));
        // A partial line stays untouched until the rest arrives.
        QVERIFY(!evalBroadcasts(buffer, status));
        QCOMPARE(buffer, QStringLiteral("6100"));
        buffer += QStringLiteral("61\r\n");
        evalBroadcasts(buffer, status);
        QCOMPARE(status, int(TrackPowerOff));
        // The completed 610061 was the last line, so the buffer is left empty.
        QVERIFY(buffer.isEmpty());
        // Any other line leaves the status alone.
        buffer = QStringLiteral("e340c06487\r\n");
        QCOMPARE(evalBroadcasts(buffer, status).value_or(QString()), QStringLiteral("E340C06487"));
        QCOMPARE(status, int(TrackPowerOff));
    }

    // The rows hold raw message bytes without a check byte; the false rows include close
    // neighbours of the true ones, a single 22 byte and the three-byte 2181A0.
    void serviceTrackRequests_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("service");
        for (const char *hex : {"2211", "2214", "2215", "2218", "2219", "221A", "221B", "2312",
                                "2316", "2317", "231C", "231D", "231E", "231F"})
            QTest::newRow(hex) << QByteArray::fromHex(hex) << true;
        for (const char *hex : {"2210", "2216", "221C", "2313", "231B", "2181A0", "E412", "22"})
            QTest::newRow(hex) << QByteArray::fromHex(hex) << false;
    }
    void serviceTrackRequests()
    {
        QFETCH(QByteArray, message);
        QFETCH(bool, service);
        QCOMPARE(isServiceTrackRequest(message), service);
    }
};

QTEST_GUILESS_MAIN(TestCodec)
#include "tst_codec.moc"
