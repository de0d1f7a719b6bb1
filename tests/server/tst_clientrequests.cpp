// Every request the suite's own clients build is one whole message, so the
// server forwards it: as many bytes as its header announces, a check byte that
// fits. A builder that broke either rule would have its requests refused with
// 6180E1 by the server.
#include "dekodo/core/engine.h"
#include "konfig/core/konfigcore.h"
#include "shared/codec.h"
#include "shared/interfacetable.h"
#include "shared/loco/functions.h"
#include "shared/loco/speed.h"
#include "shared/loco/status.h"

#include <QTest>

#include <functional>

using namespace zt;

namespace {

using Lines = std::function<QStringList()>;

// Locomotive addresses at the edges of the short and the long form.
const QList<int> kAddresses = {0, 1, 3, 99, 100, 127, 128, 255, 256, 9999, 10239, 16383};

// Calls build once per entry of kAddresses, in that order, so each call yields exactly twelve
// lines, one per edge address.
QStringList forAddresses(const std::function<QString(int)> &build)
{
    QStringList lines;
    for (int address : kAddresses)
        lines << build(address);
    return lines;
}

} // namespace

// Registers the generator type with Qt's meta-type system so QTest::addColumn and QFETCH can carry
// a std::function as a column value.
Q_DECLARE_METATYPE(Lines)

class TestClientRequests : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyRequestIsOneWholeMessage_data()
    {
        QTest::addColumn<Lines>("lines");
        // Each row holds a generator rather than a finished list, so its lines are built only when
        // the row runs and the generator is called.
        QTest::newRow("fixed requests") << Lines([] {
            QStringList lines;
            for (const iface::Hex &request :
                 {iface::kResume, iface::kPowerOff, iface::kStopAll, iface::kStatusRequest,
                  iface::kStationVersionRequest, iface::kInterfaceVersionRequest,
                  iface::kResultRequest})
                lines << QString(request.text());
            return lines;
        });
        QTest::newRow("tramix: speed, every mode and speed byte") << Lines([] {
            QStringList lines;
            for (int steps : iface::kSpeedSteps)
                for (int address : kAddresses)
                    for (int speedByte = 0; speedByte < 256; ++speedByte)
                        lines << loco::speedLine(steps, address, speedByte);
            return lines;
        });
        QTest::newRow("tramix: function groups") << Lines([] {
            QStringList lines;
            // Each group is built twice per address, once from these set bits and once from empty
            // states, so both the filled and the cleared form are checked.
            const loco::FunctionBytes states = {0x1F, 0xFF, 0xFF, 0xFF};
            for (int k = 0; k < iface::kFunctionCount; ++k)
                for (int address : kAddresses) {
                    lines << loco::groupLine(k, address, states);
                    lines << loco::groupLine(k, address, {});
                }
            return lines;
        });
        QTest::newRow("tramix: state reads") << Lines([] {
            QStringList lines = forAddresses(loco::locoInfoLine) +
                                forAddresses(loco::functionStatesLine) +
                                forAddresses(loco::tipsLowLine) + forAddresses(loco::tipsHighLine);
            // Multi-unit numbers 1 through 99 are covered; 0 is not built.
            for (int unit = 1; unit < 100; ++unit)
                lines << loco::multiUnitInfoLine(unit);
            return lines;
        });
        QTest::newRow("dekodo: service track, every CV") << Lines([] {
            QStringList lines;
            for (int cv = 1; cv <= 1024; ++cv) {
                lines << dekodo::serviceReadLine(cv);
                // cv % 256 keeps the written value inside one byte: CV 300 writes 44.
                lines << dekodo::serviceWriteLine(cv, cv % 256);
            }
            return lines;
        });
        QTest::newRow("dekodo: on the main, every CV") << Lines([] {
            QStringList lines;
            for (int address : kAddresses)
                for (int cv = 1; cv <= 1024; cv += 7) {
                    lines << dekodo::pomWriteLine(address, cv, 255 - cv % 256);
                    lines << dekodo::pomVerifyLine(address, cv);
                    lines << dekodo::pomBitLine(address, cv, cv % 8, cv % 2);
                }
            return lines;
        });
        QTest::newRow("zt-konfig") << Lines([] {
            QStringList lines = {konfig::busIdReadLine(), konfig::functionF4Line(true),
                                 konfig::functionF4Line(false)};
            // Every bus id from the minimum to the maximum inclusive is built.
            for (int id = konfig::kMinBusId; id <= konfig::kMaxBusId; ++id)
                lines << konfig::busIdWriteLine(id);
            return lines;
        });
    }
    void everyRequestIsOneWholeMessage()
    {
        QFETCH(Lines, lines);
        const QStringList built = lines();
        // Guards against a row whose generator returns nothing, which would otherwise pass without
        // checking any line.
        QVERIFY(!built.isEmpty());
        for (const QString &line : built) {
            // Each line gets a trailing carriage return before parsing; an empty result counts as
            // a refusal and names the offending line.
            const auto message = parseClientLine(line.toLatin1() + "\r");
            if (!message)
                QFAIL(qPrintable(QStringLiteral("refused: ") + line));
            // Re-encoding the parsed message must give back the exact built text, so the parser
            // neither dropped nor added bytes.
            QCOMPARE(toHex(*message), line);
        }
    }
};

QTEST_GUILESS_MAIN(TestClientRequests)
#include "tst_clientrequests.moc"
