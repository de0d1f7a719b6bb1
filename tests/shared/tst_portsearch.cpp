// The search for a device on serial ports 1 to 30, with the port stored as "LCP"
// tried first, driven by a probe the test plays.
#include "shared/registry.h"
#include "shared/serialports.h"
#include "tests/support/testsupport.h"

#include <QTest>

using namespace zt;

namespace {
const QString kKey = QStringLiteral("SOFTWARE\\Test\\Search");
const QString kLcp = QStringLiteral("LCP");

// Inclusive list of port numbers, used for the full 1 to 30 scan expectations.
QList<int> range(int from, int to)
{
    QList<int> ports;
    for (int n = from; n <= to; ++n)
        ports.append(n);
    return ports;
}
} // namespace

class TestPortSearch : public QObject
{
    Q_OBJECT

    test::Sandbox m_sandbox;

private Q_SLOTS:
    // Runs before every data row, so no LCP value carries over from an earlier row.
    void init() { m_sandbox.resetSettings(); }

    void search_data()
    {
        QTest::addColumn<QString>("stored"); // "" : no "LCP" yet
        QTest::addColumn<int>("device");     // port the device answers on, 0: none
        QTest::addColumn<bool>("opens");     // the found port opens for use
        QTest::addColumn<int>("abortAfter"); // probes before the search is stopped, -1: never
        QTest::addColumn<QList<int>>("probed");
        QTest::addColumn<QList<int>>("reported");
        QTest::addColumn<int>("found");
        QTest::addColumn<QString>("storedAfter");

        // The stored port is probed before any scan, and only scanned ports are reported.
        QTest::newRow("stored port answers")
            << "3" << 3 << true << -1 << QList<int>{3} << QList<int>{} << 3 << "3";
        QTest::newRow("nothing stored")
            << "" << 2 << true << -1 << QList<int>{1, 2} << QList<int>{1, 2} << 2 << "2";
        QTest::newRow("stored 0 scans from 1")
            << "0" << 1 << true << -1 << QList<int>{1} << QList<int>{1} << 1 << "1";
        // If the stored port stays silent, the scan runs from 1 and the port that answers replaces
        // it in LCP.
        QTest::newRow("device moved")
            << "5" << 2 << true << -1 << QList<int>{5, 1, 2} << QList<int>{1, 2} << 2 << "2";
        QTest::newRow("stored above 30 counts as none")
            << "31" << 1 << true << -1 << QList<int>{1} << QList<int>{1} << 1 << "1";
        QTest::newRow("stored below 0 counts as none")
            << "-4" << 1 << true << -1 << QList<int>{1} << QList<int>{1} << 1 << "1";
        QTest::newRow("stored text counts as none")
            << "x" << 1 << true << -1 << QList<int>{1} << QList<int>{1} << 1 << "1";
        // With no answer anywhere, all 30 ports are scanned after the stored one, found is 0 and
        // the stored 7 is left untouched.
        QTest::newRow("no device")
            << "7" << 0 << true << -1 << (QList<int>{7} + range(1, 30)) << range(1, 30) << 0 << "7";
        QTest::newRow("last port")
            << "" << 30 << true << -1 << range(1, 30) << range(1, 30) << 30 << "30";
        // A port that answers but cannot be opened counts as not found, and nothing is written to
        // LCP.
        QTest::newRow("found port does not open again")
            << "" << 2 << false << -1 << QList<int>{1, 2} << QList<int>{1, 2} << 0 << "";
        // Once three probes have run the stop holds, so port 4 is never probed, though port 3 is
        // still reported.
        QTest::newRow("stopped during the scan")
            << "" << 9 << true << 3 << QList<int>{1, 2, 3} << QList<int>{1, 2, 3} << 0 << "";
        // The stop takes precedence over an answering stored port: 4 answers, yet found is 0 and
        // LCP keeps 4.
        QTest::newRow("stopped while the found port is probed")
            << "4" << 4 << true << 1 << QList<int>{4} << QList<int>{} << 0 << "4";
    }

    void search()
    {
        QFETCH(QString, stored);
        QFETCH(int, device);
        QFETCH(bool, opens);
        QFETCH(int, abortAfter);
        QFETCH(QList<int>, probed);
        QFETCH(QList<int>, reported);
        QFETCH(int, found);
        QFETCH(QString, storedAfter);

        // An empty column leaves LCP absent instead of writing it empty.
        if (!stored.isEmpty())
            WriteRegValue(kKey, kLcp, stored);
        QList<int> probes, reports, opened;
        PortSearch ports{
            kKey,
            [&](int n) -> QCoro::Task<bool> {
                probes.append(n);
                // The inner coroutine lambda has no captures and takes the answer as a parameter,
                // so the task's frame holds its own copy and depends on neither the outer lambda
                // object nor its references.
                return [](bool answer) -> QCoro::Task<bool> { co_return answer; }(n == device);
            },
            [&](int n) { reports.append(n); },
            [&](int n) {
                opened.append(n);
                return opens;
            },
            [&] { return abortAfter >= 0 && probes.size() >= abortAfter; },
        };
        QCOMPARE(test::await(searchPort(std::move(ports))), found);
        QCOMPARE(probes, probed);
        QCOMPARE(reports, reported);
        // A found port must have been opened exactly once, and no other port opened.
        if (found != 0)
            QCOMPARE(opened, QList<int>{found});
        QCOMPARE(ReadRegValue(kKey, kLcp, QString()), storedAfter);
    }
};

QTEST_GUILESS_MAIN(TestPortSearch)
#include "tst_portsearch.moc"
